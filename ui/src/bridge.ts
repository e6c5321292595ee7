// The one road from the page to the launcher's back end: every command goes through the small
// host object that each launcher window injects before the page starts (`window.__nkHost`), so
// the page never depends on one web engine's message API (WebKitGTK now, WebView2 on Windows).
import type { RunStateAnswer } from "./run";
import { toLauncherConfig, type LauncherConfigRecord, type PageSettings } from "./settings";

/** What a launcher window injects: one call per command, settled with its answer or failure. */
export interface LauncherHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  openUrl(url: string): unknown;
}

interface LauncherWindow {
  __nkHost?: LauncherHost;
  __NK_LAUNCHER__?: boolean;
}

export const OUTSIDE_LAUNCHER = "Команды лаунчера доступны только в окне лаунчера";

function host(): LauncherHost | undefined {
  return (window as unknown as LauncherWindow).__nkHost;
}

/** Failure values reach callers as the plain failure text, never as an Error object. */
function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  return String(reason);
}

export async function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = host();
  if (!bridge) throw OUTSIDE_LAUNCHER;
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (reason) {
    throw failureText(reason);
  }
}

/** True when the page runs inside the launcher's own window. */
export function insideLauncher(): boolean {
  return (window as unknown as LauncherWindow).__NK_LAUNCHER__ === true;
}

/** Hands an address to the system's default handler (the host accepts http, https, mailto, tel). */
export function openUrl(url: string): void {
  const opener = host();
  if (!opener) throw OUTSIDE_LAUNCHER;
  void Promise.resolve(opener.openUrl(url)).catch(() => undefined);
}

export interface VerifyReport {
  totalFiles: number;
  missing: number;
  modified: number;
  ok: number;
  bytesToDownload: number;
  message?: string | null;
  /** Files another program (the game, mostly) holds, so they could not be checked now. */
  inUse?: number;
  /** Which file, which program, what to do: the first such file. */
  inUseText?: string;
}

export interface ManifestDoc {
  files: { path: string; sha256: string; size?: number | null }[];
}

const cfgArg = (cfg: PageSettings) => ({ cfg: toLauncherConfig(cfg) });

export const getConfig = () => invokeCommand<LauncherConfigRecord>("get_config");
export const defaultClientDir = () => invokeCommand<string>("default_client_dir");
export const saveConfig = (cfg: PageSettings) => invokeCommand<null>("save_config", cfgArg(cfg));
export const pickClientDir = () => invokeCommand<string | null>("pick_client_dir");
export const pickGameExe = (clientDir: string) =>
  invokeCommand<string | null>("pick_game_exe", { clientDir });
export const openClientDir = (clientDir: string) =>
  invokeCommand<null>("open_client_dir", { clientDir });
export const openLogDir = () => invokeCommand<null>("open_log_dir").then(() => undefined);
export const findGameExe = (clientDir: string) =>
  invokeCommand<string | null>("find_game_exe", { clientDir });
export const launchGame = (cfg: PageSettings) => invokeCommand<null>("launch_game", cfgArg(cfg));
export const verifyClient = (cfg: PageSettings) =>
  invokeCommand<VerifyReport>("verify_client", cfgArg(cfg));
/** The start-up check: reads only files changed since an earlier check saw them. */
export const quickCheckClient = (cfg: PageSettings) =>
  invokeCommand<VerifyReport>("quick_check_client", cfgArg(cfg));
export const downloadMissingFiles = (cfg: PageSettings) =>
  invokeCommand<string>("download_missing_files", cfgArg(cfg));
/** What "Скачать клиент" and "Обновить" run: absent and changed files are installed. */
export const updateClient = (cfg: PageSettings) => invokeCommand<string>("update_client", cfgArg(cfg));
/** Makes a client folder the player agreed to have made, with its parents; true when made. */
export const createClientDir = (clientDir: string) => invokeCommand<boolean>("create_client_dir", { clientDir });
/** Up to two candidates for the game's executable, in search order. */
export const findGameExes = (clientDir: string) => invokeCommand<string[]>("find_game_exes", { clientDir });
/** A download begun in the client folder that has not finished: its whole totals, or null. */
export const interruptedDownload = (cfg: PageSettings) =>
  invokeCommand<{ files: number; bytes: number } | null>("interrupted_download", cfgArg(cfg));
export const repairClient = (cfg: PageSettings) =>
  invokeCommand<string>("repair_client", cfgArg(cfg));
export const fetchManifest = (manifestUrl: string) =>
  invokeCommand<ManifestDoc>("fetch_manifest", { manifestUrl });
/** Stops the running download, repair or verification; false when none runs. Answers at once. */
export const cancelRun = () => invokeCommand<boolean>("cancel_run");
/** The same stop, kept apart as a pause in the diagnostics log (a run meant to go on later). */
export const pauseRun = () => invokeCommand<boolean>("pause_run");
/** What runs now, with its last progress, or null. Answers at once. */
export const runState = () => invokeCommand<RunStateAnswer | null>("run_state");

/** One item of the server's news; texts only, the picture (if any) a data: address. */
export interface NewsItem {
  title: string;
  text: string;
  /** "YYYY-MM-DD" */
  date: string;
  /** An https address, opened in the system's browser. */
  link?: string;
  picture?: string;
}

/** The server's news (or the copy kept from the last start that had them, `saved`). */
export const fetchNews = (cfg: PageSettings) =>
  invokeCommand<{ items: NewsItem[]; saved: boolean }>("news", cfgArg(cfg));
/** The most seconds the automatic check may wait, spread at random: the checkSpreadSeconds the last check of this address saw (nothing is fetched). */
export const checkSpreadSeconds = (manifestUrl: string) =>
  invokeCommand<number>("check_spread_seconds", { manifestUrl });

// The page's own copy of the launcher settings (snake_case keys) and its two mappings to and from
// the back end's record (camelCase keys). Settings objects are never changed in place.

export interface PageSettings {
  api_base_url: string;
  manifest_url: string;
  patch_base_url: string;
  server_name: string;
  client_dir: string;
  game_exe: string;
  last_login?: string | null;
  notify_update_available?: boolean;
  check_client_on_startup?: boolean;
  auto_download_updates?: boolean;
  /** Total download rate cap of a run in KiB/s; 0 or absent: none. */
  download_limit_kib?: number;
}

/** The record of the back end, as `get_config` answers it and every `cfg` argument carries it. */
export interface LauncherConfigRecord {
  apiBaseUrl: string;
  manifestUrl: string;
  patchBaseUrl: string;
  serverName: string;
  clientDir: string;
  gameExe: string;
  lastLogin: string | null;
  notifyUpdateAvailable: boolean;
  checkClientOnStartup: boolean;
  autoDownloadUpdates: boolean;
  /** Present only when a cap is set, so a record of defaults keeps the ten keys. */
  downloadLimitKiB?: number;
}

export const SERVER_HOST: string = __NK_SERVER_HOST__;
export const PORTAL_URL: string = __NK_PORTAL_URL__;
/** The launcher's version, the same the executables answer to --version. */
export const LAUNCHER_VERSION: string = __NK_VERSION__;

const serverSite = `https://${SERVER_HOST}`;

export const DEFAULT_SETTINGS: Readonly<Required<Omit<PageSettings, "last_login" | "download_limit_kib">>> = {
  api_base_url: `${serverSite}/api`,
  manifest_url: `${serverSite}/patches/manifest.json`,
  patch_base_url: `${serverSite}/patches`,
  server_name: "Norvex Kaelis",
  client_dir: "",
  game_exe: "",
  notify_update_available: true,
  check_client_on_startup: true,
  auto_download_updates: false,
};

type TextField = "api_base_url" | "manifest_url" | "patch_base_url" | "server_name" | "client_dir" | "game_exe";
type FlagField = "notify_update_available" | "check_client_on_startup" | "auto_download_updates";

const TEXT_KEYS: [TextField, string][] = [
  ["api_base_url", "apiBaseUrl"],
  ["manifest_url", "manifestUrl"],
  ["patch_base_url", "patchBaseUrl"],
  ["server_name", "serverName"],
  ["client_dir", "clientDir"],
  ["game_exe", "gameExe"],
];

const FLAG_KEYS: [FlagField, string][] = [
  ["notify_update_available", "notifyUpdateAvailable"],
  ["check_client_on_startup", "checkClientOnStartup"],
  ["auto_download_updates", "autoDownloadUpdates"],
];

/** camelCase first; the snake_case key only when the first is absent or null. */
function pick(record: Record<string, unknown>, camel: string, snake: string): unknown {
  const first = record[camel];
  return first === undefined || first === null ? record[snake] : first;
}

export function fromLauncherConfig(raw: unknown): PageSettings {
  const record = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const out: PageSettings = { ...DEFAULT_SETTINGS };
  for (const [field, camel] of TEXT_KEYS) {
    const value = pick(record, camel, field);
    const text = value === undefined || value === null ? "" : String(value);
    out[field] = text === "" ? DEFAULT_SETTINGS[field] : text;
  }
  const login = pick(record, "lastLogin", "last_login");
  if (login !== undefined) out.last_login = login as string | null;
  for (const [field, camel] of FLAG_KEYS) {
    const value = pick(record, camel, field);
    out[field] = value === undefined || value === null ? DEFAULT_SETTINGS[field] : Boolean(value);
  }
  const limit = downloadLimit(pick(record, "downloadLimitKiB", "download_limit_kib"));
  if (limit > 0) out.download_limit_kib = limit;
  return out;
}

/** A whole number of KiB/s, 0 for anything else (no cap). */
export function downloadLimit(value: unknown): number {
  const n = typeof value === "string" ? Number(value.trim()) : value;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export function toLauncherConfig(s: PageSettings): LauncherConfigRecord {
  return {
    apiBaseUrl: s.api_base_url,
    manifestUrl: s.manifest_url,
    patchBaseUrl: s.patch_base_url,
    serverName: s.server_name,
    clientDir: s.client_dir,
    gameExe: s.game_exe,
    lastLogin: s.last_login ?? null,
    notifyUpdateAvailable: s.notify_update_available !== false,
    checkClientOnStartup: s.check_client_on_startup !== false,
    autoDownloadUpdates: s.auto_download_updates === true,
    ...(downloadLimit(s.download_limit_kib) > 0 ? { downloadLimitKiB: downloadLimit(s.download_limit_kib) } : {}),
  };
}

/** Blank means empty after trimming white space. */
export const isBlank = (text: string | null | undefined) => !text || text.trim() === "";

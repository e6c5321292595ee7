// The launcher's own new version: the back end looks for it at start and every few hours, on a
// thread of its own, and installs it for the next start (Windows); the page asks what it found
// every few seconds while a check runs, else every ten minutes. Once it is ready the page
// offers "Перезапустить"; the player may go on using the launcher, and playing, meanwhile.
import { useEffect, useState } from "preact/hooks";
import { invokeCommand } from "./bridge";
import { Button } from "./components/ui";
import type { ToastFn } from "./components/Frame";

export const LAUNCHER_UPDATE_POLL_MS = 10 * 60_000;
export const LAUNCHER_UPDATE_CHECKING_POLL_MS = 5_000;
export const LAUNCHER_UPDATE_READY = "Доступна новая версия лаунчера";
export const RESTART_LABEL = "Перезапустить";

export interface LauncherUpdateAnswer {
  state: "unavailable" | "current" | "waiting" | "ready";
  version?: string;
  required?: boolean;
  checking?: boolean;
}

export const checkLauncherUpdate = () => invokeCommand<LauncherUpdateAnswer>("launcher_update");
export const restartLauncher = () => invokeCommand<null>("restart_launcher");

/** The version ready for the next start, or null. */
export function useLauncherUpdate(): string | null {
  const [ready, setReady] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const again = (ms: number) => {
      if (live) timer = setTimeout(check, ms);
    };
    const check = () =>
      checkLauncherUpdate().then(
        (answer) => {
          if (!live) return;
          if (answer.state === "ready") setReady(answer.version ?? "");
          // Where the launcher cannot update itself, it is never asked again.
          if (answer.state === "unavailable") return;
          again(answer.checking ? LAUNCHER_UPDATE_CHECKING_POLL_MS : LAUNCHER_UPDATE_POLL_MS);
        },
        // A failed check (no connection, a refused release) is in the diagnostics log; the back
        // end tries again later.
        () => again(LAUNCHER_UPDATE_POLL_MS),
      );
    void check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  return ready;
}

export function LauncherUpdateBanner({ version, onToast }: { version: string; onToast: ToastFn }) {
  const [restarting, setRestarting] = useState(false);
  const restart = () => {
    setRestarting(true);
    restartLauncher().catch((reason: unknown) => {
      setRestarting(false);
      onToast("Не удалось перезапустить лаунчер", "err", String(reason));
    });
  };
  return (
    <div
      role="status"
      data-launcher-update
      class="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-neon-cyan/40 bg-white/5 px-4 py-3 text-sm text-white"
    >
      <span>
        {LAUNCHER_UPDATE_READY}
        {version && <span class="ml-1 text-white/60">({version})</span>}
      </span>
      <Button variant="primary" onClick={restart} disabled={restarting}>
        {RESTART_LABEL}
      </Button>
    </div>
  );
}

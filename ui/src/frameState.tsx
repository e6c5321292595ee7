// What every screen of the frame shares and no screen owns: the one run (it outlives the screen
// that started it) and the one server status (the header and the home screen never tell two
// stories).
import type { ComponentChildren } from "preact";
import type { ToastFn } from "./components/Frame";
import { RunProvider, useRunStore } from "./runStore";
import type { PageSettings } from "./settings";
import { ServerStatusProvider, useServerStatus } from "./serverStatus";

export function FrameStateProvider({
  cfg,
  onToast,
  children,
}: {
  cfg: PageSettings | null;
  onToast: ToastFn;
  children: ComponentChildren;
}) {
  const run = useRunStore(cfg, onToast);
  // The back end is asked why a status request failed only while no run holds it.
  const server = useServerStatus(cfg, () => !run.view.busy);
  return (
    <RunProvider value={run}>
      <ServerStatusProvider value={server}>{children}</ServerStatusProvider>
    </RunProvider>
  );
}

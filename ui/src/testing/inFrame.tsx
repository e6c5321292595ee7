// A screen under test gets the frame's shared state (its run and server status) as in the page.
import type { ComponentChildren } from "preact";
import { vi } from "vitest";
import type { ToastFn } from "../components/Frame";
import { FrameStateProvider } from "../frameState";
import type { PageSettings } from "../settings";
import type { FakeLauncher } from "./fakeLauncher";

// What the frame's own state asks of the back end (the run going on, why a status request failed).
const FRAME_COMMANDS = new Set(["run_state", "probe_address"]);

/** The commands a screen sent itself, without the frame's. */
export const screenCalls = (fake: FakeLauncher) => fake.calls.filter((c) => !FRAME_COMMANDS.has(c.cmd));

export function InFrame({ cfg, onToast, children }: { cfg: PageSettings; onToast: ToastFn; children: ComponentChildren }) {
  return (
    <FrameStateProvider cfg={cfg} onToast={onToast}>
      {children}
    </FrameStateProvider>
  );
}

/** The game server's status answers "online" for every request of the test. */
export const stubServerOnline = () =>
  vi.stubGlobal("fetch", vi.fn(async () => new Response('{"online":true}', { status: 200 })));

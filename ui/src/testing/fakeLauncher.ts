// A stand-in for the host object the launcher window injects (window.__nkHost): each command answers from a table of
// handlers, and every call is recorded with its arguments.
import { vi } from "vitest";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeLauncher {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, CommandHandler>;
  opened: string[];
  uninstall: () => void;
  callsOf: (cmd: string) => Record<string, unknown>[];
}

export function installFakeLauncher(handlers: Record<string, CommandHandler> = {}): FakeLauncher {
  const fake: FakeLauncher = {
    calls: [],
    handlers,
    opened: [],
    uninstall: () => {
      delete (window as unknown as { __nkHost?: unknown }).__nkHost;
      delete (window as unknown as { __NK_LAUNCHER__?: unknown }).__NK_LAUNCHER__;
    },
    callsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  (window as unknown as { __nkHost: unknown }).__nkHost = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) throw new Error(`Command ${cmd} not found`);
      return handler(args);
    }),
    openUrl: (url: string) => void fake.opened.push(url),
  };
  return fake;
}

/** Lets every pending promise chain settle. */
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

import { afterEach, describe, expect, it, vi } from "vitest";
import { fetchManifest, invokeCommand, OUTSIDE_LAUNCHER, saveConfig } from "./bridge";
import { DEFAULT_SETTINGS } from "./settings";

type W = { __nkHost?: unknown };

// As the window hosts inject it: every call handed to the engine's transport as {cmd, args}.
function installBridge(post: (m: unknown) => Promise<unknown>) {
  (window as unknown as W).__nkHost = {
    invoke: (cmd: string, args: Record<string, unknown>) => post({ cmd, args }),
    openUrl: () => undefined,
  };
}

afterEach(() => {
  delete (window as unknown as W).__nkHost;
});

describe("invokeCommand", () => {
  it("posts {cmd, args} and resolves with the answer", async () => {
    const post = vi.fn(async () => ({ files: [] }));
    installBridge(post);
    await expect(fetchManifest("https://x/m.json")).resolves.toEqual({ files: [] });
    expect(post).toHaveBeenCalledWith({ cmd: "fetch_manifest", args: { manifestUrl: "https://x/m.json" } });
  });

  it("sends settings in the back end's camelCase form", async () => {
    const post = vi.fn(async () => null);
    installBridge(post);
    await saveConfig({ ...DEFAULT_SETTINGS, client_dir: "/c" });
    const [[message]] = post.mock.calls as unknown as [[{ cmd: string; args: { cfg: Record<string, unknown> } }]];
    expect(message.cmd).toBe("save_config");
    expect(message.args.cfg.clientDir).toBe("/c");
  });

  it.each([
    ["an Error", new Error("Папка не существует")],
    ["a string", "Папка не существует"],
  ])("turns a rejection with %s into the plain text", async (_n, reason) => {
    installBridge(() => Promise.reject(reason));
    await expect(invokeCommand("open_client_dir", { clientDir: "" })).rejects.toBe("Папка не существует");
  });

  it("rejects with a text outside the launcher", async () => {
    await expect(invokeCommand("get_config")).rejects.toBe(OUTSIDE_LAUNCHER);
  });
});

import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, fromLauncherConfig, toLauncherConfig, type PageSettings } from "./settings";

const API = DEFAULT_SETTINGS.api_base_url;

describe("fromLauncherConfig", () => {
  it.each([
    ["both keys: camelCase wins", { apiBaseUrl: "https://a/api", api_base_url: "https://b/api" }, "https://a/api"],
    ["camelCase null falls through", { apiBaseUrl: null, api_base_url: "https://b/api" }, "https://b/api"],
    ["camelCase empty text gives the default", { apiBaseUrl: "", api_base_url: "https://b/api" }, API],
    ["snake_case empty text gives the default", { api_base_url: "" }, API],
    ["absent gives the default", {}, API],
    ["a number becomes its decimal text", { apiBaseUrl: 42 }, "42"],
    ["white space is kept", { apiBaseUrl: "  x " }, "  x "],
  ])("api_base_url: %s", (_name, record, expected) => {
    expect(fromLauncherConfig(record).api_base_url).toBe(expected);
  });

  it("fills every default from an empty record", () => {
    const s = fromLauncherConfig({});
    expect(s).toEqual({
      api_base_url: "https://play.norvexkaelis.example/api",
      manifest_url: "https://play.norvexkaelis.example/patches/manifest.json",
      patch_base_url: "https://play.norvexkaelis.example/patches",
      server_name: "Norvex Kaelis",
      client_dir: "",
      game_exe: "",
      notify_update_available: true,
      check_client_on_startup: true,
      auto_download_updates: false,
    });
    expect("last_login" in s).toBe(false);
  });

  it.each([
    [{ notifyUpdateAvailable: false, notify_update_available: true }, false],
    [{ notifyUpdateAvailable: null, notify_update_available: false }, false],
    [{ notifyUpdateAvailable: 0 }, false],
    [{ notifyUpdateAvailable: "" }, false],
    [{ notifyUpdateAvailable: "no" }, true],
    [{ notify_update_available: null }, true],
  ])("flag rule %j -> %s", (record, expected) => {
    expect(fromLauncherConfig(record).notify_update_available).toBe(expected);
  });

  it("copies the login name unchanged, camelCase first", () => {
    expect(fromLauncherConfig({ lastLogin: " ann ", last_login: "bob" }).last_login).toBe(" ann ");
    expect(fromLauncherConfig({ lastLogin: null, last_login: "bob" }).last_login).toBe("bob");
  });
});

describe("toLauncherConfig", () => {
  const base: PageSettings = { ...DEFAULT_SETTINGS, client_dir: "/games/nk", game_exe: "bin/game" };

  it("writes the ten members in order, flags and login by their rules", () => {
    const { notify_update_available: _n, check_client_on_startup: _c, auto_download_updates: _a, ...bare } = base;
    const record = toLauncherConfig(bare);
    expect(Object.keys(record)).toEqual([
      "apiBaseUrl", "manifestUrl", "patchBaseUrl", "serverName", "clientDir", "gameExe",
      "lastLogin", "notifyUpdateAvailable", "checkClientOnStartup", "autoDownloadUpdates",
    ]);
    expect(record).toMatchObject({
      clientDir: "/games/nk", gameExe: "bin/game", lastLogin: null,
      notifyUpdateAvailable: true, checkClientOnStartup: true, autoDownloadUpdates: false,
    });
  });

  it("round-trips a full record", () => {
    const record = { ...toLauncherConfig(base), lastLogin: "ann", checkClientOnStartup: false, autoDownloadUpdates: true };
    expect(toLauncherConfig(fromLauncherConfig(record))).toEqual(record);
  });

  it("carries the download cap only when one is set", () => {
    expect(Object.keys(toLauncherConfig({ ...base, download_limit_kib: 0 }))).not.toContain("downloadLimitKiB");
    const capped = { ...toLauncherConfig(base), downloadLimitKiB: 512 };
    expect(toLauncherConfig(fromLauncherConfig(capped))).toEqual(capped);
    for (const junk of [-5, "abc", null, Number.NaN]) {
      expect(fromLauncherConfig({ ...toLauncherConfig(base), downloadLimitKiB: junk }).download_limit_kib).toBeUndefined();
    }
  });
});

// The back end's settings record (what get_config answers) as the page tests start from: a
// server at acc.test and an installed client, changed per test by `over`.
export function settingsRecord(over: Record<string, unknown> = {}) {
  return {
    apiBaseUrl: "https://acc.test/api",
    manifestUrl: "https://acc.test/patches/manifest.json",
    patchBaseUrl: "https://acc.test/patches",
    serverName: "Norvex Kaelis",
    clientDir: "/games/nk",
    gameExe: "bin/game",
    lastLogin: null as string | null,
    notifyUpdateAvailable: true,
    checkClientOnStartup: true,
    autoDownloadUpdates: false,
    ...over,
  };
}

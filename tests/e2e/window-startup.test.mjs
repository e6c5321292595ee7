// Start and end of the launcher process: failing to start, the one switch, closing the window.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { launch, LAUNCHER } from "./harness.mjs";

// Every file and folder below `root`, relative to it.
const listTree = (root) =>
  readdirSync(root, { recursive: true }).map(String).sort();

// Runs the launcher directly (no driver) in a fresh isolated home.
function runDirect(args, env) {
  const root = mkdtempSync(path.join(tmpdir(), "nk-start-"));
  const homes = { XDG_CONFIG_HOME: path.join(root, "config"), XDG_DATA_HOME: path.join(root, "data"), HOME: path.join(root, "home") };
  for (const dir of Object.values(homes)) mkdirSync(dir);
  const childEnv = { PATH: process.env.PATH, ...homes, ...env };
  const result = spawnSync(LAUNCHER, args, { env: childEnv, encoding: "utf8", timeout: 30000 });
  const written = listTree(root).filter((p) => !Object.keys(homes).some((k) => path.relative(root, homes[k]) === p));
  rmSync(root, { recursive: true, force: true });
  return { status: result.status, stderr: result.stderr, written };
}

describe("launcher process", () => {
  test("without a display it fails at once, says why and writes nothing", () => {
    const run = runDirect([], {});
    assert.equal(run.status, 1);
    assert.match(run.stderr, /^error while running application: \S/m);
    assert.deepEqual(run.written, []);
  });

  test("refuses arguments other than --automation", () => {
    for (const args of [["--help"], ["nk://app/index.html"], ["--automation", "--verbose"]]) {
      const run = runDirect(args, { DISPLAY: ":0" });
      assert.equal(run.status, 2, args.join(" "));
      assert.match(run.stderr, /unknown argument '(--help|nk:\/\/app\/index.html|--verbose)'/);
      assert.deepEqual(run.written, [], args.join(" "));
    }
  });

  describe("closed while a command runs", () => {
    let app;
    let server;
    after(async () => {
      await app?.close();
      server?.closeAllConnections();
      server?.close();
    });

    test("ends at once without waiting for the command", async (t) => {
      // A manifest server that never answers keeps fetch_manifest busy for as long as it waits.
      server = createServer(() => {});
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      const manifestUrl = `http://127.0.0.1:${server.address().port}/patches/manifest.json`;
      app = await launch();
      await app.waitForPage();
      const probe = await app.settle("window.webkit.messageHandlers.bridge.postMessage({cmd: 'fetch_manifest', args: {}})");
      if (probe.err?.message === "Command fetch_manifest not found") return t.skip("fetch_manifest is not built yet");

      const pid = app.launcherPid();
      await app.executeScript(
        "window.webkit.messageHandlers.bridge.postMessage({cmd: 'fetch_manifest', args: {manifestUrl: arguments[0]}})",
        manifestUrl,
      );
      await app.waitFor(() => new Promise((resolve) => server.getConnections((error, count) => resolve(count > 0))), {
        message: "the command did not reach the server",
      });
      const closed = Date.now();
      await app.command("DELETE", "/session/:session/window");
      app.sessionId = null;
      await app.waitFor(() => app.launcherPid() !== pid, { timeout: 10000, message: "the launcher did not end" });
      assert.ok(Date.now() - closed < 5000, `ended ${Date.now() - closed} ms after the window closed`);
    });
  });

  describe("when the web view's process dies", () => {
    let app;
    after(() => app?.close());

    test("loads the page again in a new one and keeps running", async () => {
      app = await launch();
      await app.waitForPage();
      const pid = app.launcherPid();
      const webProcesses = () =>
        readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter((child) => {
          try {
            return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
          } catch {
            return false;
          }
        });
      const [first] = webProcesses();
      assert.ok(first, "the page runs in a web process");
      process.kill(Number(first), "SIGKILL");
      // The driver ends its session with the crashed page; the launcher itself carries on.
      app.sessionId = null;
      await app.waitFor(() => webProcesses().some((child) => child !== first), {
        timeout: 15000,
        message: "no new web process took the page",
      });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(app.launcherPid(), pid, "the launcher still runs");
    });
  });

  describe("with its window open", () => {
    let app;
    after(() => app?.close());

    test("keeps the web view's data under the data folder, and ends when the window closes", async () => {
      app = await launch();
      await app.waitForPage();
      const pid = app.launcherPid();
      assert.ok(pid, "the launcher runs");

      const webviewDir = path.join(app.dataDir, "NorvexKaelisLauncher", "webview");
      await app.waitFor(() => existsSync(webviewDir) && listTree(webviewDir).length > 0, {
        message: "the web view keeps its data in its own folder",
      });
      const settingsBefore = listTree(app.configDir);
      assert.ok(!settingsBefore.some((p) => p.includes("webview") || p.includes("WebKit")), settingsBefore.join(","));

      // Nothing is saved on the way out. (The caches the system's libraries keep in the home
      // and the web view's own folder may change at any time, so they are not compared.)
      const saved = () => listTree(app.root).filter((p) => !p.startsWith("data") && !p.startsWith(path.join("home", ".cache")));
      // The host's own reading of the settings makes their folder; after the page's first get_config the page is idle.
      await app.waitFor(() => existsSync(path.join(app.configDir, "NorvexKaelisLauncher")), {
        message: "the page did not read its settings",
      });
      // Where the start's time went, for a player's report: each step in order, then the page's first command.
      const logFile = path.join(app.stateDir, "NorvexKaelisLauncher", "launcher.log");
      await app.waitFor(() => existsSync(logFile) && readFileSync(logFile, "utf8").includes("host start-up:"), {
        message: "no start-up line in the log",
      });
      const logged = readFileSync(logFile, "utf8");
      const startup = logged.match(/ host start-up: web view created (\d+) ms, window shown (\d+) ms, first command (\d+) ms\n/);
      assert.ok(startup, logged);
      const [created, shown, first] = startup.slice(1).map(Number);
      assert.ok(created <= shown && shown <= first, startup[0]);
      const savedBefore = saved();
      await app.command("DELETE", "/session/:session/window");
      await app.waitFor(() => app.launcherPid() === null, { timeout: 10000, message: "the launcher did not end" });
      app.sessionId = null;
      assert.deepEqual(saved(), savedBefore);
    });
  });
});

// The command bridge as the page uses it: window.webkit.messageHandlers.bridge.postMessage.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, PAGE_URL } from "./harness.mjs";

const call = (cmd, args = {}) =>
  `window.webkit.messageHandlers.bridge.postMessage(${JSON.stringify({ cmd, args })})`;

const stored = {
  apiBaseUrl: "https://example.test/api",
  manifestUrl: "https://example.test/patches/manifest.json",
  patchBaseUrl: "https://example.test/patches",
  serverName: "Тестовый мир ✦",
  clientDir: "/opt/клиент",
  gameExe: "bin/game",
  lastLogin: "игрок",
  notifyUpdateAvailable: false,
  checkClientOnStartup: false,
  autoDownloadUpdates: true,
};

function writeSettings(configDir, record) {
  const folder = path.join(configDir, "NorvexKaelisLauncher");
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, "config.json");
  writeFileSync(file, JSON.stringify(record, null, 2));
  return file;
}

describe("command bridge", () => {
  let app;
  let settingsFile;
  before(async () => {
    app = await launch({ prepare: ({ configDir }) => (settingsFile = writeSettings(configDir, stored)) });
    await app.waitForPage();
  });
  after(() => app?.close());

  test("answers get_config with the stored settings record", async () => {
    assert.deepEqual(await app.settle(call("get_config")), { ok: stored });
  });

  test("rejects with an Error carrying the command's failure text", async () => {
    const cases = [
      [call("nope"), "Command nope not found"],
      [call("save_config"), "command save_config missing required key cfg"],
      [call("save_config", { cfg: { serverName: 5 } }),
        "invalid args `cfg` for command `save_config`: invalid type: integer `5`, expected a string"],
      ["window.webkit.messageHandlers.bridge.postMessage('get_config')", "a command call is an object {cmd, args}"],
      ["window.webkit.messageHandlers.bridge.postMessage({ args: {} })", "a command call is an object {cmd, args}"],
    ];
    for (const [expression, text] of cases) {
      assert.deepEqual(await app.settle(expression), { err: { name: "Error", message: text } }, expression);
    }
  });

  test("resolves null for a command without a value, and the call reaches the disk", async () => {
    const changed = { ...stored, serverName: "Другой мир", lastLogin: null };
    assert.deepEqual(await app.settle(call("save_config", { cfg: changed })), { ok: null });
    assert.deepEqual(JSON.parse(readFileSync(settingsFile, "utf8")), changed);
    assert.deepEqual(await app.settle(call("get_config")), { ok: changed });
  });

  test("answers calls sent at once one after the other, in the order they were sent", async () => {
    // Each read must see exactly the writes sent before it.
    const names = ["первый", "второй", "третий"];
    const answer = await app.settle(`(() => {
      const bridge = window.webkit.messageHandlers.bridge;
      const order = [];
      const track = (label, p) => p.then((v) => { order.push(label); return v; });
      const base = ${JSON.stringify(stored)};
      const calls = [];
      for (const name of ${JSON.stringify(names)}) {
        calls.push(track("save " + name, bridge.postMessage({ cmd: "save_config", args: { cfg: { ...base, serverName: name } } })));
        calls.push(track("get " + name, bridge.postMessage({ cmd: "get_config", args: {} })));
      }
      return Promise.all(calls).then((values) => ({ order, seen: values.filter((v) => v).map((v) => v.serverName) }));
    })()`);
    assert.deepEqual(answer.ok.seen, names);
    assert.deepEqual(answer.ok.order, names.flatMap((n) => [`save ${n}`, `get ${n}`]));
  });

  test("only the launcher's page may call it", async () => {
    await app.navigate("about:blank");
    await app.waitFor(async () => (await app.url()) === "about:blank");
    const refused = await app.settle(call("get_config"));
    assert.deepEqual(refused, { err: { name: "Error", message: "the command bridge serves only the launcher's page" } });
    await app.navigate(PAGE_URL);
    await app.waitForPage();
    assert.ok((await app.settle(call("get_config"))).ok);
  });
});

// A command that takes its time: fetch_manifest against a loopback server that answers late.
describe("command bridge during a long command", () => {
  let app;
  let server;
  let manifestUrl;
  const delayMs = 6000;
  before(async () => {
    server = createServer((request, response) => {
      setTimeout(() => {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ files: [] }));
      }, delayMs);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    manifestUrl = `http://127.0.0.1:${server.address().port}/patches/manifest.json`;
    // The page's own start-up check is off, so only the test's calls are in the queue.
    app = await launch({ prepare: ({ configDir }) => writeSettings(configDir, { ...stored, manifestUrl }) });
    await app.waitForPage();
  });
  after(async () => {
    await app?.close();
    server?.closeAllConnections();
    server?.close();
  });

  test("keeps the window responsive and later calls waiting their turn", async (t) => {
    const probe = await app.settle(call("fetch_manifest", {}));
    if (probe.err?.message === "Command fetch_manifest not found") return t.skip("fetch_manifest is not built yet");

    await app.executeScript(`
      window.__run = { order: [] };
      const bridge = window.webkit.messageHandlers.bridge;
      bridge.postMessage({ cmd: "fetch_manifest", args: { manifestUrl: ${JSON.stringify(manifestUrl)} } })
        .then((v) => window.__run.order.push(["fetch_manifest", v]), (e) => window.__run.order.push(["fetch_manifest", e.message]));
      bridge.postMessage({ cmd: "get_config", args: {} })
        .then(() => { window.__run.order.push(["get_config"]); window.__run.done = true; });
    `);
    // While the manifest is on its way, the window's main loop answers the driver (scripts and
    // the window's size both pass through it) and nothing is answered yet.
    await new Promise((resolve) => setTimeout(resolve, delayMs / 3));
    const started = Date.now();
    const midway = await app.executeScript("return window.__run.order.length");
    await app.windowRect();
    assert.ok(Date.now() - started < delayMs / 2, `the window answered in ${Date.now() - started} ms during the command`);
    assert.equal(midway, 0, "nothing answered before the long command");

    const run = await app.waitFor(() => app.executeScript("return window.__run.done ? window.__run : null"), {
      timeout: delayMs * 4,
    });
    assert.deepEqual(run.order, [["fetch_manifest", { files: [] }], ["get_config"]]);
  });
});

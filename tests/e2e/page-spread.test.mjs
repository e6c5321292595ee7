// The start-up check's place in the server's spread, in the real window against nk-devserver:
// a start waits by what its last check saw before it asks the server anything, and a check
// keeps what the manifest now asks for the next start.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { DEMO_EXE, clickButton, demoClientCopy, launchWith, settingsFor, sleep, startDevServer, waitForText } from "./page-support.mjs";

const spreadFile = (stateDir) => path.join(stateDir, "NorvexKaelisLauncher", "check-spread.json");
const manifestRequests = (server) => server.log().split("\n").filter((line) => line.startsWith("GET /patches/manifest.json")).length;

describe("the start-up check's spread", () => {
  test("a start waits by the spread its last check saw and asks the server nothing meanwhile", async () => {
    const client = demoClientCopy();
    const server = await startDevServer({ args: ["--spread-seconds", "600"] });
    const settings = settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE });
    const app = await launchWith(settings, {
      prepare: ({ stateDir }) => {
        mkdirSync(path.dirname(spreadFile(stateDir)), { recursive: true });
        writeFileSync(spreadFile(stateDir), JSON.stringify({ manifestUrl: settings.manifestUrl, checkSpreadSeconds: 600 }));
      },
    });
    try {
      await waitForText(app, "Проверка обновлений скоро начнётся");
      await sleep(1500);
      assert.equal(manifestRequests(server), 0, server.log());
      // The player's own check never waits.
      await clickButton(app, "Проверить");
      await waitForText(app, "Готово к запуску", 30000);
      assert.equal(manifestRequests(server), 1, server.log());
    } finally {
      await app.close();
      await server.stop();
      client.cleanup();
    }
  });

  test("a first start checks at once and keeps the manifest's spread for the next one", async () => {
    const client = demoClientCopy();
    const server = await startDevServer({ args: ["--spread-seconds", "900"] });
    const settings = settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE });
    const app = await launchWith(settings);
    try {
      await waitForText(app, "Готово к запуску", 30000);
      assert.ok(existsSync(spreadFile(app.stateDir)));
      assert.deepEqual(JSON.parse(readFileSync(spreadFile(app.stateDir), "utf8")), {
        checkSpreadSeconds: 900,
        manifestUrl: settings.manifestUrl,
      });
    } finally {
      await app.close();
      await server.stop();
      client.cleanup();
    }
  });
});

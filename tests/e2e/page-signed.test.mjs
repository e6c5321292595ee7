// Signed manifests in the real window: the development launcher (norvex-kaelis-dev, which pins
// the key the build made in build/dev-manifest.key) against nk-devserver signing with that key,
// and against one that does not sign.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";

import { BIN_DIR } from "./harness.mjs";
import { DEMO_EXE, demoClientCopy, launchWith, pageText, settingsFor, startDevServer, waitForText } from "./page-support.mjs";

const DEV_LAUNCHER = path.join(BIN_DIR, "norvex-kaelis-dev");
const DEV_KEY = path.join(BIN_DIR, "..", "dev-manifest.key");
const missing = !existsSync(DEV_LAUNCHER) || !existsSync(DEV_KEY);

describe("the development launcher with its pinned key", { skip: missing && "norvex-kaelis-dev is not built" }, () => {
  let client;
  after(() => client?.cleanup());

  async function home(serverArgs, body) {
    const server = await startDevServer({ client: client.dir, args: serverArgs });
    const app = await launchWith(settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE }), {
      binary: DEV_LAUNCHER,
    });
    try {
      await body(app, server);
    } finally {
      await app.close();
      await server.stop();
    }
  }

  test("takes the signed manifest and records its version", async () => {
    client = demoClientCopy();
    await home(["--sign", DEV_KEY], async (app, server) => {
      await waitForText(app, "Клиент соответствует manifest.", 30000);
      const versions = path.join(app.root, "state", "NorvexKaelisLauncher", "manifest-versions.json");
      await app.waitFor(() => existsSync(versions), { message: "no version was recorded" });
      const recorded = JSON.parse(readFileSync(versions, "utf8"));
      assert.ok(recorded[`${server.url}/patches/manifest.json`] > 0, JSON.stringify(recorded));
    });
  });

  test("refuses an unsigned manifest: a failed check, never a client in step", async () => {
    client ??= demoClientCopy();
    const before = readdirSync(client.dir).sort();
    await home([], async (app) => {
      await waitForText(app, "Проверка не удалась", 30000);
      // The header says so once the server's status is in too, which may come later.
      await waitForText(app, "Проблемы с проверкой клиента", 30000);
      const text = await pageText(app);
      assert.doesNotMatch(text, /Клиент соответствует manifest/);
    });
    assert.deepEqual(readdirSync(client.dir).sort(), before, "nothing was written into the client folder");
  });
});

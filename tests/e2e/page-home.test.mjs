// The page's frame and home screen in the real launcher window, against nk-devserver.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import {
  clickButton,
  DEMO_EXE,
  demoClientCopy,
  hasButton,
  launchWith,
  pageText,
  screenshot,
  settingsFor,
  startDevServer,
  waitForText,
} from "./page-support.mjs";

const headerPill = (app) =>
  app.executeScript(`return document.querySelector('[title="Связь с сервером"]')?.textContent ?? null`);

describe("frame", () => {
  let server;
  let app;
  let client;
  after(async () => {
    await app?.close();
    await server?.stop();
    client?.cleanup();
  });

  test("shows only the loading view while the settings are held back, then the frame", async () => {
    server = await startDevServer({ args: ["--slow"] });
    const empty = mkdtempSync(path.join(tmpdir(), "nk-page-empty-"));
    client = { cleanup: () => rmSync(empty, { recursive: true, force: true }) };
    const settings = settingsFor(server.url, { clientDir: empty });
    app = await launchWith(settings);
    await waitForText(app, "Сервер онлайн");
    // The back end answers one command at a time: a slow download started just before a reload
    // keeps the reloaded page's get_config waiting.
    await app.executeScript(
      `window.webkit.messageHandlers.bridge.postMessage({ cmd: "download_missing_files", args: { cfg: arguments[0] } })
         .catch(() => undefined);
       setTimeout(() => location.reload(), 200);`,
      settings,
    );
    await app.waitFor(async () => (await pageText(app).catch(() => "")).trim() === "Загрузка…", {
      timeout: 5000,
      message: "the loading view did not show",
    });
    assert.equal(await headerPill(app), null, "no header while loading");
    await app.waitFor(() => headerPill(app), { timeout: 30000, message: "the frame did not show" });
    assert.ok(existsSync(path.join(empty, DEMO_EXE)), "the held-back download finished first");
  });
});

describe("server indicator", () => {
  for (const [args, pill, status] of [
    [[], "Сервер онлайн", "Сервер онлайн"],
    [["--offline-status"], "Сервер оффлайн", "Сервер недоступен"],
  ]) {
    test(`${pill} with the dev server ${args.join(" ") || "up"}`, async () => {
      const server = await startDevServer({ args });
      const app = await launchWith(settingsFor(server.url));
      try {
        await app.waitFor(async () => (await pageText(app)).includes(status), { message: `no ${status}` });
        assert.equal(await headerPill(app), pill);
      } finally {
        await app.close();
        await server.stop();
      }
    });
  }
});

describe("home screen", () => {
  let server;
  let client;
  after(async () => {
    await server?.stop();
    client?.cleanup();
  });

  async function withHome(settingsOver, body) {
    server ??= await startDevServer();
    const app = await launchWith(settingsFor(server.url, settingsOver), { env: { NK_DEMO_GAME_EXIT_AFTER_MS: 300 } });
    try {
      await body(app);
    } finally {
      await app.close();
    }
  }

  test("without a client folder: Клиент не найден and Скачать клиент", () =>
    withHome({ clientDir: "" }, async (app) => {
      await waitForText(app, "Укажите папку клиента в настройках лаунчера.");
      const text = await pageText(app);
      assert.match(text, /Клиент не найден/);
      assert.ok(await hasButton(app, "Скачать клиент"));
    }));

  test("with a folder that does not exist: a failed check, never a count of 0 / 0 files", () =>
    withHome({ clientDir: path.join(tmpdir(), "nk-page-no-such-folder") }, async (app) => {
      await waitForText(app, "Проблемы с проверкой клиента");
      const text = await pageText(app);
      assert.match(text, /Клиент не найден\s+Папка клиента отсутствует или недоступна\./);
      assert.doesNotMatch(text, /0 \/ 0 файлов/);
    }));

  test("with a complete client and its executable: Готово к запуску, and Играть starts the game", async () => {
    client = demoClientCopy();
    await withHome({ clientDir: client.dir, gameExe: DEMO_EXE }, async (app) => {
      await waitForText(app, "Готово к запуску");
      assert.match(await pageText(app), /Клиент соответствует manifest\./);
      await screenshot(app, "home-1100x720.png");

      await clickButton(app, "Играть");
      const marker = path.join(client.dir, "demo-game-ran.txt");
      await app.waitFor(() => existsSync(marker), { timeout: 15000, message: "the demo game did not start" });
      assert.equal(readFileSync(marker, "utf8").trim(), client.dir, "started in the client folder");

      await app.setWindowRect({ width: 960, height: 600 });
      await app.waitFor(async () => (await app.innerSize()).width < 1024, { message: "the window did not shrink" });
      await screenshot(app, "home-960x600.png");
    });
  });
});

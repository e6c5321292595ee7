// The home screen's quick-actions menu, and the page staying usable while a slow download runs,
// in the real launcher window against nk-devserver.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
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
  readSettings,
  screenshot,
  settingsFor,
  startDevServer,
  toastText,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const menuExpanded = (app) =>
  app.executeScript(`return document.querySelector('[aria-label="Дополнительные действия"]').getAttribute("aria-expanded")`);

describe("quick-actions menu", () => {
  let server;
  let client;
  after(async () => {
    await server?.stop();
    client?.cleanup();
  });

  test("Найти исполняемый файл игры finds the demo game, stores it, and home then offers Играть", async () => {
    server = await startDevServer();
    client = demoClientCopy();
    const app = await launchWith(settingsFor(server.url, { clientDir: client.dir }));
    try {
      await waitForText(app, "Клиент скачан, требуется установка");
      assert.ok(await hasButton(app, "Установить"));

      await clickButton(app, "Дополнительные действия");
      assert.equal(await menuExpanded(app), "true");
      await screenshot(app, "home-menu-open.png");
      // A press outside closes the list without running anything.
      await clickButton(app, "Главная");
      assert.equal(await menuExpanded(app), "false");

      await clickButton(app, "Дополнительные действия");
      await clickButton(app, "Найти исполняемый файл игры");
      await waitForToast(app, `Найдено: ${DEMO_EXE}`);
      assert.equal(await menuExpanded(app), "false");
      assert.equal(readSettings(app).gameExe, DEMO_EXE, "stored at once, without Сохранить");
      await waitForText(app, "Готово к запуску");
      assert.ok(await hasButton(app, "Играть"));
    } finally {
      await app.close();
    }
  });
});

describe("navigation during a slow download", () => {
  test("other sections work while the run goes on, and its toast still arrives", async () => {
    const server = await startDevServer({ args: ["--slow"] });
    const empty = mkdtempSync(path.join(tmpdir(), "nk-page-slow-"));
    const app = await launchWith(settingsFor(server.url, { clientDir: empty, checkClientOnStartup: false }));
    try {
      await clickButton(app, "Обновления");
      await clickButton(app, "Скачать клиент");
      await waitForText(app, "Загрузка клиента");

      await clickButton(app, "Настройки");
      await waitForText(app, "Где лежит клиент игры, уведомления и обновления.");
      await clickButton(app, "Главная");
      // The home screen names the run going on; its own check waits for the run's end.
      await waitForText(app, "Файлы сверятся с сервером, когда работа закончится.");
      await clickButton(app, "Обновления");
      await waitForText(app, "Обновление клиента");
      // The run belongs to the frame: a new visit shows it going on, with its actions held back.
      await waitForText(app, "Загрузка клиента");
      assert.ok(!(await hasButton(app, "Проверить")), "no second run while one goes on");
      assert.ok(await hasButton(app, "Отмена"));
      assert.equal(await toastText(app), null, "the run has not ended yet");

      const manifest = await (await fetch(`${server.url}/patches/manifest.json`)).json();
      await waitForToast(app, `Скачано и обновлено файлов: ${manifest.files.length}`, 90000);
      assert.ok(existsSync(path.join(empty, DEMO_EXE)));
    } finally {
      await app.close();
      await server.stop();
      rmSync(empty, { recursive: true, force: true });
    }
  });
});

// The path a new player walks, in the real launcher window against nk-devserver: a first start on
// a fresh account, an update that leaves no file behind, and a file the server does not have,
// each with one press on the home screen.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import {
  clickButton,
  DEMO_EXE,
  demoClientCopy,
  launchWith,
  pageText,
  readLog,
  readSettings,
  screenshot,
  settingsFor,
  startDevServer,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const detailLine = (app) =>
  app.executeScript(`return document.querySelector('[data-testid="failure-line"]')?.textContent ?? null`);

describe("the path a player walks", () => {
  const cleanups = [];
  after(async () => {
    for (const undo of cleanups.reverse()) await undo();
  });

  test("a first start on a fresh account: one press downloads into ~/Games/NorvexKaelis and the game is ready", async () => {
    const server = await startDevServer();
    cleanups.push(() => server.stop());
    // The default client folder, under a home without ~/Games.
    const home = mkdtempSync(path.join(tmpdir(), "nk-page-fresh-home-"));
    cleanups.push(() => rmSync(home, { recursive: true, force: true }));
    const folder = path.join(home, "Games", "NorvexKaelis");
    const app = await launchWith(settingsFor(server.url, { clientDir: folder }), { env: { HOME: home } });
    cleanups.push(() => app.close());
    assert.ok(!existsSync(path.join(home, "Games")), "a fresh home has no Games folder");
    await waitForText(app, "Клиент не найден");
    await screenshot(app, "first-start-1100x720.png");

    await clickButton(app, "Скачать клиент");
    // The run shows its progress here, on the home screen.
    await app.waitFor(() => app.executeScript(`return document.querySelector('[data-testid="run-panel"]') !== null`), {
      message: "the home screen shows no run",
    });
    await waitForText(app, "Готово к запуску", 90000);
    assert.ok(existsSync(path.join(folder, DEMO_EXE)), "the client is in the default folder");
    // The only executable found was stored without a separate "Установить".
    assert.equal(readSettings(app).gameExe, DEMO_EXE);
    assert.match(await pageText(app), /Играть/);
    await screenshot(app, "first-start-done-1100x720.png");
  });

  // The server at version 2 (one file changed, one added) and a player's client at version 1.
  async function versionTwoPublished() {
    const served = demoClientCopy();
    cleanups.push(() => served.cleanup());
    const player = demoClientCopy();
    cleanups.push(() => player.cleanup());
    writeFileSync(path.join(served.dir, "readme.txt"), "Norvex Kaelis demo client, version 2\n");
    mkdirSync(path.join(served.dir, "data"), { recursive: true });
    writeFileSync(path.join(served.dir, "data", "new-in-v2.txt"), "added in version 2\n");
    const server = await startDevServer({ client: served.dir });
    cleanups.push(() => server.stop());
    return { server, player };
  }

  const assertVersionTwo = (folder) => {
    assert.equal(readFileSync(path.join(folder, "readme.txt"), "utf8"), "Norvex Kaelis demo client, version 2\n");
    assert.equal(readFileSync(path.join(folder, "data", "new-in-v2.txt"), "utf8"), "added in version 2\n");
  };

  test("Обновить on home replaces a changed file and adds a new one in one press", async () => {
    const { server, player } = await versionTwoPublished();
    const app = await launchWith(settingsFor(server.url, { clientDir: player.dir, gameExe: DEMO_EXE }));
    cleanups.push(() => app.close());

    await waitForText(app, "Доступно обновление");
    assert.match(await pageText(app), /1 отсутствует, 1 изменён\./);
    await screenshot(app, "update-available-1100x720.png");
    await clickButton(app, "Обновить");
    await waitForToast(app, "Скачано и обновлено файлов: 2", 60000);
    await waitForText(app, "Готово к запуску", 30000);
    assertVersionTwo(player.dir);
    await screenshot(app, "update-done-1100x720.png");
  });

  test("with Автоматически докачивать обновления on, an update found at start installs itself and says so", async () => {
    const { server, player } = await versionTwoPublished();
    const app = await launchWith(
      settingsFor(server.url, { clientDir: player.dir, gameExe: DEMO_EXE, autoDownloadUpdates: true }),
    );
    cleanups.push(() => app.close());
    await waitForToast(app, "Обновление клиента установлено. Скачано и обновлено файлов: 2", 60000);
    await waitForText(app, "Готово к запуску", 30000);
    assertVersionTwo(player.dir);
    assert.match(readLog(app), / update_client ok \d+ ms: Скачано и обновлено файлов: 2\n/);
  });

  test("a file the server does not have is named with its HTTP status, not called corrupted", async () => {
    const server = await startDevServer({ args: ["--status-once", "404"] });
    cleanups.push(() => server.stop());
    const player = demoClientCopy();
    cleanups.push(() => player.cleanup());
    const app = await launchWith(settingsFor(server.url, { clientDir: path.join(player.dir, "..", "empty") }));
    cleanups.push(() => app.close());
    await waitForText(app, "Клиент не найден");
    await clickButton(app, "Скачать клиент");
    await waitForToast(app, "Ошибка загрузки", 60000);
    const line = await detailLine(app);
    assert.match(line, /^Файл не найден на сервере \(HTTP 404\): \S+$/);
    assert.doesNotMatch(line, /повреждён|SHA256/);
    await screenshot(app, "failure-404-1100x720.png", { top: false });
  });

  test("a download cut off by closing the window is offered again at the next start and goes on from where it was", async () => {
    const server = await startDevServer({ args: ["--slow"] });
    cleanups.push(() => server.stop());
    const root = demoClientCopy();
    cleanups.push(() => root.cleanup());
    const folder = path.join(root.dir, "..", "fresh");
    const settings = settingsFor(server.url, { clientDir: folder });
    // The download's own bar: the start-up check, which may still run when "Докачать" is
    // pressed, shows its own figures in the same place first.
    const percentShown = (app) =>
      app.executeScript(
        `return Number(document.querySelector('[data-testid="run-panel"][data-kind="download"] [data-testid="run-fill"]')?.dataset.value ?? -1)`,
      );

    const first = await launchWith(settings);
    await waitForText(first, "Клиент не найден");
    await clickButton(first, "Скачать клиент");
    await first.waitFor(async () => (await percentShown(first)) >= 20, { timeout: 60000, message: "the download did not get going" });
    const before = await percentShown(first);
    await first.close();

    const second = await launchWith(settings);
    cleanups.push(() => second.close());
    await waitForText(second, "Загрузка прервана");
    await screenshot(second, "download-interrupted-1100x720.png");
    await clickButton(second, "Докачать");
    // From its first figure on, the continued download shows no less than was done before.
    const seen = [];
    await second.waitFor(
      async () => {
        const value = await percentShown(second);
        if (value >= 0) seen.push(value);
        return seen.length >= 3;
      },
      { timeout: 60000, interval: 100, message: "the continued download showed no figures" },
    );
    // A small file cut off mid-transfer starts again from its first byte: its part may be missing.
    assert.ok(seen[0] >= before - 5, `first figure ${seen[0]} after ${before} before`);
    for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] >= seen[i - 1], `went back: ${seen}`);
    await waitForText(second, "Готово к запуску", 120000);
  });
});

// The updates and settings screens in the real launcher window against nk-devserver: choosing the
// default folder, downloading the client, checking it, repairing a changed file, a failed download.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import {
  clickButton,
  DEMO_CLIENT,
  demoClientCopy,
  launchWith,
  readSettings,
  screenshot,
  settingsFor,
  startDevServer,
  toastText,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const figures = (app) =>
  app.executeScript(
    `const v = (id) => document.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
     return { manifest: v("manifest-state"), size: v("download-size"), counts: v("figures") };`,
  );
const toastVariant = (app) =>
  app.executeScript(`return document.querySelector('[role="status"]')?.dataset.variant ?? null`);
const inputValue = (app, placeholder) =>
  app.executeScript(`return document.querySelector('input[placeholder="' + arguments[0] + '"]').value`, placeholder);

// The files below `root`, the launcher's own temporary folder (which keeps a run's lock) aside.
function filesUnder(root) {
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)))
    .filter((p) => !p.startsWith(".tmp_download"));
}

describe("updates screen", () => {
  let server;
  let client;
  after(async () => {
    await server?.stop();
    client?.cleanup();
  });

  test("default folder, save, download, then a check with figures", async () => {
    server = await startDevServer();
    const manifest = await (await fetch(`${server.url}/patches/manifest.json`)).json();
    const app = await launchWith(settingsFor(server.url, { clientDir: "/elsewhere", gameExe: "old/game" }));
    try {
      const folder = path.join(app.homeDir, "Games", "NorvexKaelis");
      await clickButton(app, "Настройки");
      await clickButton(app, "Предложить папку по умолчанию");
      await waitForToast(app, "Папка сброшена к рекомендуемой.");
      assert.equal(await inputValue(app, "Путь к папке клиента"), folder);
      assert.equal(await inputValue(app, "Например bin64/Kaelis.bin"), "");
      assert.equal(readSettings(app).clientDir, "/elsewhere", "stored only by Сохранить");
      await clickButton(app, "Сохранить");
      await waitForToast(app, "Сохранено.");
      assert.deepEqual([readSettings(app).clientDir, readSettings(app).gameExe], [folder, ""]);
      await screenshot(app, "settings.png");

      await clickButton(app, "Обновления");
      await waitForText(app, "Обновление клиента");
      assert.deepEqual(await figures(app), { manifest: "—", size: "—", counts: "—" });
      // Checking a folder that does not exist is a failure, never a finished check of nothing.
      await clickButton(app, "Проверить");
      await waitForToast(app, "Папка клиента не найдена");
      assert.deepEqual(await figures(app), { manifest: "OK", size: "—", counts: "—" });
      // The default folder is made with its parents (a fresh home has no Games folder).
      assert.ok(!existsSync(path.join(app.homeDir, "Games")));
      await clickButton(app, "Скачать клиент");
      await waitForToast(app, `Скачано и обновлено файлов: ${manifest.files.length}. Папка клиента создана.`, 60000);
      assert.deepEqual(filesUnder(folder).sort(), filesUnder(DEMO_CLIENT).sort());

      // Three files gone and two changed: the figures count them and the bytes to fetch again.
      const [gone, changed] = [manifest.files.slice(0, 3), manifest.files.slice(3, 5)];
      for (const f of gone) unlinkSync(path.join(folder, f.path));
      for (const f of changed) writeFileSync(path.join(folder, f.path), "changed by the test");
      const bytes = [...gone, ...changed].reduce((sum, f) => sum + f.size, 0);
      await clickButton(app, "Проверить");
      await waitForToast(app, "Проверка завершена.");
      const total = manifest.files.length;
      assert.deepEqual(await figures(app), {
        manifest: "OK",
        size: `${(bytes / 1048576).toFixed(2)} MB`,
        counts: `${total - 5} / 3 / 2`,
      });
      await screenshot(app, "updates.png");
    } finally {
      await app.close();
    }
  });

  test("Починить brings back a changed file and keeps the old one in _backup_before_update", async () => {
    client = demoClientCopy();
    const target = "data/maps/region_01.map";
    writeFileSync(path.join(client.dir, target), "local edit");
    const app = await launchWith(settingsFor(server.url, { clientDir: client.dir }));
    try {
      await clickButton(app, "Обновления");
      await clickButton(app, "Починить");
      await waitForToast(app, "Починено / обновлено файлов: 1", 60000);
      assert.deepEqual(readFileSync(path.join(client.dir, target)), readFileSync(path.join(DEMO_CLIENT, target)));
      const backupRoot = path.join(client.dir, "_backup_before_update");
      const backups = filesUnder(backupRoot).filter((p) => p.endsWith("region_01.map"));
      assert.equal(backups.length, 1, filesUnder(backupRoot).join(", "));
      assert.equal(readFileSync(path.join(backupRoot, backups[0]), "utf8"), "local edit");
    } finally {
      await app.close();
    }
  });

  test("a file served wrong ends the download with Ошибка загрузки", async () => {
    const failing = await startDevServer({ args: ["--fail-file", "data/maps/region_02.map"] });
    const empty = mkdtempSync(path.join(tmpdir(), "nk-page-fail-"));
    const app = await launchWith(settingsFor(failing.url, { clientDir: empty }));
    try {
      await clickButton(app, "Обновления");
      await clickButton(app, "Скачать клиент");
      await waitForToast(app, "Ошибка загрузки", 60000);
      assert.equal(await toastVariant(app), "err");
      assert.ok(!existsSync(path.join(empty, "data/maps/region_02.map")), "the bad file is not installed");
      // After the run the figures come from a new check: they count what is still missing.
      const manifest = await (await fetch(`${failing.url}/patches/manifest.json`)).json();
      const missing = manifest.files.filter((f) => !existsSync(path.join(empty, f.path)));
      assert.ok(missing.length > 0);
      const expected = {
        manifest: "OK",
        size: `${(missing.reduce((sum, f) => sum + f.size, 0) / 1048576).toFixed(2)} MB`,
        counts: `${manifest.files.length - missing.length} / ${missing.length} / 0`,
      };
      await app.waitFor(async () => isDeepStrictEqual(await figures(app), expected), {
        message: `the figures after the failed run are not ${JSON.stringify(expected)}: ${await toastText(app)}`,
      });
    } finally {
      await app.close();
      await failing.stop();
      rmSync(empty, { recursive: true, force: true });
    }
  });
});

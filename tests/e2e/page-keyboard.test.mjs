// The page worked with the keyboard alone in the real launcher window: the quick-actions menu,
// the profile dialog (focus in, kept in, given back), and every control of each screen reached
// by Tab and pressed with Enter or Space.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { controlsShown, focusedName, KEY, press, tabRound, tabTo } from "./access-support.mjs";
import {
  DEMO_EXE,
  demoClientCopy,
  launchWith,
  readSettings,
  settingsFor,
  startDevServer,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

const menuOpen = (app) => app.executeScript(`return !!document.querySelector('[role="menu"]')`);
const dialogOpen = (app) => app.executeScript(`return !!document.querySelector('[role="dialog"]')`);
const insideDialog = (app) =>
  app.executeScript(`return !!document.activeElement?.closest('[role="dialog"]')`);
const currentSection = (app) =>
  app.executeScript(`return document.querySelector('nav [aria-current="page"]')?.textContent ?? null`);

describe("keyboard only", () => {
  let server;
  let client;
  let app;
  before(async () => {
    server = await startDevServer();
    client = demoClientCopy();
    app = await launchWith(settingsFor(server.url, { clientDir: client.dir }));
    await waitForText(app, "Клиент скачан, требуется установка");
  });
  after(async () => {
    await app?.close();
    await server?.stop();
    client?.cleanup();
  });

  test("the menu: Enter opens it on its first item, arrows wrap, Esc and Tab close it", async () => {
    await tabTo(app, "Дополнительные действия");
    await press(app, KEY.enter);
    assert.ok(await menuOpen(app));
    assert.equal(await focusedName(app), "Починить клиент");
    await press(app, KEY.down);
    assert.equal(await focusedName(app), "Выбрать папку клиента");
    await press(app, KEY.up, KEY.up);
    assert.equal(await focusedName(app), "Открыть журнал", "↑ on the first item wraps to the last");
    await press(app, KEY.down);
    assert.equal(await focusedName(app), "Починить клиент", "↓ on the last item wraps to the first");
    await press(app, KEY.escape);
    assert.ok(!(await menuOpen(app)));
    assert.equal(await focusedName(app), "Дополнительные действия", "Esc gives the focus back to the button");

    await press(app, KEY.down);
    assert.ok(await menuOpen(app), "↓ on the button opens the menu");
    assert.equal(await focusedName(app), "Починить клиент");
    await press(app, KEY.tab);
    assert.ok(!(await menuOpen(app)), "the focus leaving the menu closes it");

    await tabTo(app, "Дополнительные действия", { back: true });
    await press(app, KEY.enter, KEY.down, KEY.down, KEY.down);
    assert.equal(await focusedName(app), "Найти исполняемый файл игры");
    await press(app, KEY.enter);
    await waitForToast(app, `Найдено: ${DEMO_EXE}`);
    assert.ok(!(await menuOpen(app)));
    assert.equal(await focusedName(app), "Дополнительные действия");
    assert.equal(readSettings(app).gameExe, DEMO_EXE);
    await waitForText(app, "Готово к запуску");
  });

  test("the profile dialog takes the focus, keeps it, and gives it back to Профиль", async () => {
    await tabTo(app, "Профиль", { back: true });
    await press(app, KEY.enter);
    assert.ok(await dialogOpen(app));
    assert.equal(await focusedName(app), "Логин", "the focus starts in the login field");

    const inDialog = await controlsShown(app);
    const round = await tabRound(app);
    assert.deepEqual([...round].sort(), [...inDialog].sort(), "Tab goes round the dialog's own controls only");
    assert.deepEqual(round, ["Пароль", "Забыли пароль?", "Войти", "Закрыть", "Вход", "Логин"]);
    for (let i = 0; i < 3; i += 1) {
      await press(app, [KEY.shift, KEY.tab]);
      assert.ok(await insideDialog(app), "Shift+Tab stays inside too");
    }

    // The tabs: ← and → switch them.
    await tabTo(app, "Вход");
    await press(app, KEY.right);
    assert.equal(await focusedName(app), "Регистрация");
    assert.ok(await app.executeScript(`return !!document.querySelector('input[autocomplete="email"]')`));
    await press(app, KEY.left);
    assert.equal(await focusedName(app), "Вход");

    await press(app, KEY.escape);
    assert.ok(!(await dialogOpen(app)));
    assert.equal(await focusedName(app), "Профиль", "Esc gives the focus back to Профиль");

    await press(app, KEY.enter);
    assert.ok(await dialogOpen(app));
    await tabTo(app, "Закрыть");
    await press(app, KEY.enter);
    assert.ok(!(await dialogOpen(app)));
    assert.equal(await focusedName(app), "Профиль", "Закрыть gives the focus back to Профиль");
  });

  for (const [section, heading] of [
    ["Главная", "Готово к запуску"],
    ["Обновления", "Обновление клиента"],
    ["Настройки", "Где лежит клиент игры, уведомления и обновления."],
  ]) {
    test(`${section}: Tab reaches every control of the screen`, async () => {
      await tabTo(app, section);
      await press(app, KEY.enter);
      await waitForText(app, heading);
      assert.equal(await currentSection(app), section);
      const shown = await controlsShown(app);
      const round = await tabRound(app);
      assert.deepEqual([...new Set(round)].sort(), [...new Set(shown)].sort());
    });
  }

  test("actions pressed with the keyboard do what a click does", async () => {
    await tabTo(app, "Обновления");
    await press(app, KEY.enter);
    await tabTo(app, "Проверить");
    await press(app, KEY.enter);
    await waitForToast(app, "Проверка завершена.");

    await tabTo(app, "Настройки", { back: true });
    await press(app, KEY.space);
    await waitForText(app, "Где лежит клиент игры, уведомления и обновления.");
    await tabTo(app, "Проверять клиент при открытии главной страницы");
    await press(app, KEY.space);
    await tabTo(app, "Сохранить");
    await press(app, KEY.enter);
    await waitForToast(app, "Сохранено.");
    assert.equal(readSettings(app).checkClientOnStartup, false);

    await tabTo(app, "Главная", { back: true });
    await press(app, KEY.enter);
    await waitForText(app, "Автопроверка выключена");
    await tabTo(app, "Обновить");
    await press(app, KEY.enter);
    await waitForToast(app, "Скачано и обновлено файлов: 0", 60000);
  });
});

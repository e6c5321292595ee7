// The window and the page on small and densely scaled screens: at scale 2 on a 1920 x 1080
// screen (960 x 540 logical pixels) the window fits the screen and the page scrolls with its
// primary action in view; at 960 x 600 the settings' "Сохранить" stays in view, and a typed
// folder is kept when the screen is left.
import assert from "node:assert/strict";
import path from "node:path";
import { after, describe, test } from "node:test";

import { KEY, press } from "./access-support.mjs";
import {
  clickButton,
  DEMO_EXE,
  demoClientCopy,
  launchWith,
  readSettings,
  screenshot,
  settingsFor,
  startDevServer,
  typeInto,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

// Where the button named `name` is, against the window's inner height.
const placeOf = (app, name) =>
  app.executeScript(
    `const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[0]);
     if (!b) return null;
     const r = b.getBoundingClientRect();
     return { top: r.top, bottom: r.bottom, height: window.innerHeight, scrollable: document.scrollingElement.scrollHeight > window.innerHeight };`,
    name,
  );

describe("small and dense screens", () => {
  let server;
  let client;
  after(async () => {
    await server?.stop();
    client?.cleanup();
  });

  test("scale 2 on 1920 x 1080: the window fits the screen, the page scrolls, its primary action in view", async () => {
    server ??= await startDevServer();
    client ??= demoClientCopy();
    const settings = settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE });
    const app = await launchWith(settings, { env: { GDK_SCALE: 2 }, width: null });
    try {
      assert.equal(await app.executeScript("return window.devicePixelRatio"), 2);
      // 960 x 540 logical pixels is the whole screen: the window opens at that size and its
      // minimum is no larger.
      assert.deepEqual(await app.innerSize(), { width: 960, height: 540 });
      assert.match(app.xprop("WM_NORMAL_HINTS"), /program specified minimum size: 1920 by 1080/);
      await app.setWindowRect({ width: 400, height: 300 });
      await app.waitFor(async () => {
        const { width, height } = await app.innerSize();
        return width === 960 && height === 540;
      }, { message: "the window went below the screen-sized minimum" });

      await waitForText(app, "Готово к запуску");
      const play = await placeOf(app, "Играть");
      assert.ok(play.top >= 0 && play.bottom <= play.height, `Играть in view: ${JSON.stringify(play)}`);
      assert.ok(play.scrollable, "the rest of the page is reached by scrolling");
      await screenshot(app, "home-scale2-1920x1080.png");
      // The status panel below the fold comes into view by scrolling.
      await app.executeScript("window.scrollTo(0, document.scrollingElement.scrollHeight)");
      const status = await app.executeScript(
        `const r = document.querySelector('[data-testid="status-live"]').getBoundingClientRect();
         return r.top >= 0 && r.bottom <= window.innerHeight;`,
      );
      assert.ok(status, "the status panel scrolls into view");

      await clickButton(app, "Настройки");
      await waitForText(app, "Где лежит клиент игры, уведомления и обновления.");
      const save = await placeOf(app, "Сохранить");
      assert.ok(save.top >= 0 && save.bottom <= save.height, `Сохранить in view: ${JSON.stringify(save)}`);
      await screenshot(app, "settings-scale2-1920x1080.png");
    } finally {
      await app.close();
    }
  });

  test("960 x 600: Сохранить stays in view, and a typed folder is saved when the screen is left", async () => {
    server ??= await startDevServer();
    const app = await launchWith(settingsFor(server.url, { clientDir: "" }), { width: 960, height: 600 });
    try {
      await clickButton(app, "Настройки");
      await waitForText(app, "Где лежит клиент игры, уведомления и обновления.");
      for (const where of ["top", "bottom"]) {
        await app.executeScript(where === "top" ? "window.scrollTo(0, 0)" : "window.scrollTo(0, document.scrollingElement.scrollHeight)");
        const save = await placeOf(app, "Сохранить");
        assert.ok(save.scrollable, "the settings screen is taller than the window");
        assert.ok(save.top >= 0 && save.bottom <= save.height, `Сохранить in view at the ${where}: ${JSON.stringify(save)}`);
      }
      await screenshot(app, "settings-960x600.png");

      // Tab through the screen: no control with the focus hides under the save bar.
      await app.executeScript("document.querySelector('input[aria-label=\"Папка с игрой\"]').focus()");
      for (let i = 0; i < 14; i += 1) {
        await press(app, KEY.tab);
        const hidden = await app.executeScript(
          `const e = document.activeElement;
           const bar = document.querySelector('[data-testid="save-bar"]');
           if (!e || bar.contains(e)) return null;
           const r = e.getBoundingClientRect();
           const b = bar.getBoundingClientRect();
           const under = r.bottom > b.top + 1 && r.top < b.bottom - 1;
           return under ? (e.getAttribute("aria-label") || e.textContent) + " " + JSON.stringify([r.top, r.bottom, b.top, b.bottom]) : null;`,
        );
        assert.equal(hidden, null, "a focused control sits under the save bar");
      }

      const typed = path.join(app.homeDir, "Games", "Typed");
      await typeInto(app, "Папка с игрой", typed);
      await clickButton(app, "Главная");
      await waitForToast(app, "Изменения настроек сохранены.");
      assert.equal(readSettings(app).clientDir, typed);
      await clickButton(app, "Настройки");
      assert.equal(
        await app.executeScript(`return document.querySelector('input[aria-label="Папка с игрой"]').value`),
        typed,
      );
    } finally {
      await app.close();
    }
  });
});

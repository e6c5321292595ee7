// A run's progress in the real launcher window against `nk-devserver --slow`: the bar and the
// counters advance and never go back, pause and resume, cancel within a second, the run kept
// across screens, the figures refreshed after the run, and "Играть" starting one game only.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import {
  clickButton,
  DEMO_EXE,
  demoClientCopy,
  hasButton,
  launchWith,
  readLog,
  screenshot,
  settingsFor,
  sleep,
  startDevServer,
  waitForText,
  waitForToast,
} from "./page-support.mjs";

// The run panel as the player reads it, or null when none is shown.
const panel = (app) =>
  app.executeScript(`const p = document.querySelector('[data-testid="run-panel"]');
    if (!p) return null;
    const v = (id) => p.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
    const fill = p.querySelector('[data-testid="run-fill"]');
    return { kind: p.dataset.kind, state: p.dataset.state, percent: fill ? Number(fill.dataset.value) : null,
             counts: v("run-counts"), current: v("run-current"), pace: v("run-pace"), phase: v("run-state") };`);
const figures = (app) =>
  app.executeScript(
    `const v = (id) => document.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
     return { manifest: v("manifest-state"), size: v("download-size"), counts: v("figures") };`,
  );
// Waits until the updates screen's figures read `expected`.
async function waitForFigures(app, expected, what) {
  let shown;
  await app.waitFor(
    async () => {
      shown = await figures(app);
      return isDeepStrictEqual(shown, expected);
    },
    { timeout: 15000, message: `${what}: wanted ${JSON.stringify(expected)}` },
  ).catch((error) => {
    error.message += `, shown ${JSON.stringify(shown)}`;
    throw error;
  });
}
const disabledButton = (app, name) =>
  app.executeScript(
    `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === arguments[0] && b.disabled)`,
    name,
  );

/** "N / M файлов" as numbers. */
function filesOf(sample) {
  const match = /(\d+) \/ (\d+) файл/.exec(sample?.counts ?? "");
  return match ? { done: Number(match[1]), total: Number(match[2]) } : null;
}

// Watches the panel until `until` holds, asserting that within one run the bar and the file
// count never go back. Answers the samples seen.
async function watchRun(app, until, { timeout = 30000 } = {}) {
  const samples = [];
  const deadline = Date.now() + timeout;
  for (;;) {
    const sample = await panel(app);
    if (sample && sample.state === "running" && sample.percent !== null) {
      const last = samples.at(-1);
      const files = filesOf(sample);
      if (last && files) {
        assert.ok(sample.percent >= last.percent, `the bar went back: ${JSON.stringify([last, sample])}`);
        assert.ok(files.done >= filesOf(last).done, `the count went back: ${JSON.stringify([last, sample])}`);
      }
      samples.push(sample);
    }
    if (await until(sample, samples)) return samples;
    if (Date.now() > deadline) throw new Error(`the run did not get there: ${JSON.stringify(samples.slice(-3))}`);
    await sleep(60);
  }
}

const atLeastFiles = (n) => (sample) => (filesOf(sample)?.done ?? 0) >= n;

function filesUnder(root) {
  return readdirSync(root, { recursive: true, withFileTypes: true }).filter(
    (e) => e.isFile() && !path.join(e.parentPath ?? e.path, e.name).includes(".tmp_download"),
  ).length;
}

describe("run progress", () => {
  let server;
  const cleanups = [];
  after(async () => {
    await server?.stop();
    for (const cleanup of cleanups) cleanup();
  });
  const emptyFolder = () => {
    const dir = mkdtempSync(path.join(tmpdir(), "nk-page-progress-"));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    return dir;
  };

  test("a download advances, keeps running across screens, pauses, resumes and ends with fresh figures", async () => {
    // The demo client with a few more megabytes, so that the slow run lasts long enough to be
    // paused, resumed, left and visited again.
    const published = demoClientCopy();
    cleanups.push(published.cleanup);
    mkdirSync(path.join(published.dir, "data", "video"), { recursive: true });
    // Eight transfers run at once, each throttled by --slow: 64 MiB last over ten seconds.
    for (let i = 1; i <= 8; i += 1) {
      writeFileSync(path.join(published.dir, "data", "video", `intro_${i}.bik`), Buffer.alloc(8192 * 1024, i));
    }
    server = await startDevServer({ client: published.dir, args: ["--slow"] });
    const manifest = await (await fetch(`${server.url}/patches/manifest.json`)).json();
    const total = manifest.files.length;
    const folder = emptyFolder();
    const app = await launchWith(settingsFor(server.url, { clientDir: folder }));
    try {
      await clickButton(app, "Обновления");
      await waitForText(app, "Обновление клиента");
      await clickButton(app, "Скачать клиент");
      let samples = await watchRun(app, atLeastFiles(2));
      assert.equal(samples.at(-1).kind, "download");
      assert.equal(filesOf(samples.at(-1)).total, total);
      for (const name of ["Проверить", "Скачать клиент", "Обновить", "Починить"]) {
        assert.ok(await disabledButton(app, name), `${name} is disabled while the run goes on`);
      }
      assert.ok(await hasButton(app, "Пауза"));
      assert.ok(await hasButton(app, "Отмена"));

      // Pause: the run stops at once and waits for "Продолжить".
      const pressed = Date.now();
      await clickButton(app, "Пауза");
      await app.waitFor(async () => (await panel(app))?.state === "paused", { timeout: 3000, message: "no pause" });
      assert.ok(Date.now() - pressed < 1500, `pausing took ${Date.now() - pressed} ms`);
      // The check that follows every run comes and goes; then nothing runs, the pause waits.
      await app.waitFor(async () => (await hasButton(app, "Продолжить")) && (await hasButton(app, "Скачать клиент")), {
        timeout: 10000,
        message: "the paused run did not wait with Продолжить",
      });
      const kept = filesUnder(folder);
      await sleep(800);
      assert.equal(filesUnder(folder), kept, "nothing arrives while paused");
      assert.ok(kept < total, `${kept} of ${total} files`);
      // The diagnostics log keeps the pause apart from a failure or a cancel.
      const log = readLog(app);
      assert.match(log, / update_client stopped \d+ ms\n.* note: download paused by the player at \d+ of \d+ files, \d+ of \d+ bytes\n/);
      assert.doesNotMatch(log, /update_client failed/);

      await clickButton(app, "Продолжить");
      // Large files run side by side and end together, so the bar is what moves meanwhile.
      samples = await watchRun(app, (sample, seen) => seen.length > 2 && seen.at(-1).percent > seen[0].percent);
      await screenshot(app, "updates-progress-1100x720.png");
      await app.setWindowRect({ width: 960, height: 600 });
      await app.waitFor(async () => (await app.innerSize()).width < 1024, { message: "the window did not shrink" });
      await screenshot(app, "updates-progress-960x600.png");

      // Leaving the screen keeps the run: the home screen shows it in short form, and coming
      // back shows it running with the counts where they were or further.
      const now = await panel(app);
      assert.ok(filesOf(now), `the run is still going: ${JSON.stringify(now)}`);
      const before = filesOf(now).done;
      await clickButton(app, "Главная");
      await app.waitFor(async () => (await panel(app))?.kind === "download", { message: "no run on the home screen" });
      await app.executeScript(`document.querySelector('[data-testid="run-panel"]').scrollIntoView({ block: "end" })`);
      await screenshot(app, "home-progress-960x600.png", { top: false });
      await clickButton(app, "Обновления");
      const back = await app.waitFor(
        async () => {
          const sample = await panel(app);
          return sample?.state === "running" && filesOf(sample) ? sample : null;
        },
        { message: "the updates screen did not show the running run" },
      );
      assert.ok(filesOf(back).done >= before, JSON.stringify([before, back]));
      assert.ok(await disabledButton(app, "Скачать клиент"), "a new visit knows the run goes on");
      // run_state answers at once through the window's bridge, beside the queue the run holds.
      const asked = await app.settle(
        `(async () => { const t = performance.now();
           const state = await window.webkit.messageHandlers.bridge.postMessage({ cmd: "run_state", args: {} });
           return { state, ms: performance.now() - t }; })()`,
      );
      assert.equal(asked.ok?.state?.kind, "download", JSON.stringify(asked));
      assert.ok(asked.ok.state.progress.filesDone >= before, JSON.stringify(asked));
      assert.ok(asked.ok.ms < 500, `run_state took ${asked.ok.ms} ms`);

      await waitForToast(app, `Скачано и обновлено файлов: ${total - kept}`, 60000);
      // The figures follow from a new check after the run; a check by hand finds the same.
      const fresh = { manifest: "OK", size: "0.00 MB", counts: `${total} / 0 / 0` };
      await waitForFigures(app, fresh, "the figures were not refreshed after the download");
      assert.equal(await panel(app), null, "no run panel once the run has ended");
      await clickButton(app, "Проверить");
      await waitForToast(app, "Проверка завершена.");
      assert.deepEqual(await figures(app), fresh);
      assert.equal(filesUnder(folder), total);
    } finally {
      await app.close();
    }
  });

  let plainServer;
  after(() => plainServer?.stop());
  const plain = async () => (plainServer ??= await startDevServer({ args: ["--slow"] }));

  // Thirty files of 192 KiB, each a few tenths of a second at the slow server's pace, so a
  // stop that comes between files comes soon too (within a transfer, where transfers honour
  // it, it comes sooner still).
  let partsServer;
  after(() => partsServer?.stop());
  const parts = async () => {
    if (partsServer) return partsServer;
    const published = emptyFolder();
    for (let i = 10; i < 40; i += 1) writeFileSync(path.join(published, `part_${i}.pak`), Buffer.alloc(192 * 1024, i));
    return (partsServer = await startDevServer({ client: published, args: ["--slow"] }));
  };

  test("Отмена stops within a second, says so, and the figures show what is left", async () => {
    const server = await parts();
    const folder = emptyFolder();
    const app = await launchWith(settingsFor(server.url, { clientDir: folder }));
    try {
      await clickButton(app, "Обновления");
      // Pressed from within the page once five files are in, and timed there, up to the stopped
      // text with the panel gone.
      await app.executeScript(`
        window.__stopTook = null;
        let pressed = null;
        const watch = new MutationObserver(() => {
          const counts = document.querySelector('[data-testid="run-counts"]')?.textContent ?? "";
          if (pressed === null && Number(/^(\\d+) \\//.exec(counts)?.[1] ?? 0) >= 5) {
            pressed = performance.now();
            [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Отмена").click();
          }
          const toast = document.querySelector('[role="status"]');
          if (pressed !== null && toast?.textContent === "Остановлено" && !document.querySelector('[data-testid="run-panel"]')) {
            window.__stopTook = performance.now() - pressed;
            watch.disconnect();
          }
        });
        watch.observe(document.body, { childList: true, subtree: true, characterData: true });`);
      await clickButton(app, "Скачать клиент");
      const took = await app.waitFor(() => app.executeScript("return window.__stopTook"), {
        timeout: 20000,
        message: "the run did not stop with Остановлено",
      });
      assert.ok(took < 1000, `stopping took ${took} ms`);
      const present = filesUnder(folder);
      await sleep(700);
      assert.equal(filesUnder(folder), present, "nothing arrives after the stop");

      const manifest = await (await fetch(`${server.url}/patches/manifest.json`)).json();
      const missing = manifest.files.filter((f) => !readdirSync(folder, { recursive: true }).includes(f.path));
      const bytes = missing.reduce((sum, f) => sum + f.size, 0);
      const expected = {
        manifest: "OK",
        size: `${(bytes / 1048576).toFixed(2)} MB`,
        counts: `${manifest.files.length - missing.length} / ${missing.length} / 0`,
      };
      await waitForFigures(app, expected, "the figures did not show what is left");
    } finally {
      await app.close();
    }
  });

  test("a double press of Играть starts one game and says it started", async () => {
    const server = await plain();
    const client = demoClientCopy();
    cleanups.push(client.cleanup);
    const app = await launchWith(settingsFor(server.url, { clientDir: client.dir, gameExe: DEMO_EXE }), {
      env: { NK_DEMO_GAME_EXIT_AFTER_MS: 6000 },
    });
    try {
      await waitForText(app, "Готово к запуску");
      // Two presses in a row, the second before the page has drawn anything new.
      await app.executeScript(
        `const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Играть");
         b.click(); b.click();`,
      );
      await waitForToast(app, "Игра запущена.");
      await clickButton(app, "Запуск…", { timeout: 500 }).then(
        () => assert.fail("the button should be busy"),
        () => undefined,
      );
      const exe = path.join(client.dir, DEMO_EXE);
      const games = () =>
        readdirSync("/proc").filter((entry) => {
          if (!/^\d+$/.test(entry)) return false;
          try {
            return readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0] === exe;
          } catch {
            return false;
          }
        }).length;
      await sleep(1500);
      assert.equal(games(), 1, "one game process");
    } finally {
      await app.close();
    }
  });
});

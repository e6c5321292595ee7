// Accessibility checks of the page in the real window: axe-core run inside the page, keys sent
// as a player presses them, and text contrast measured on the pixels the window shows.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { SOURCE_DIR } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const require = createRequire(path.join(SOURCE_DIR, "ui", "package.json"));
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

/**
 * Runs axe-core on the whole page and answers its violations of impact serious or critical,
 * each as "rule: help (target, ...)". Rules for WCAG 2.x A and AA, 2.2 included.
 */
export async function seriousViolations(app) {
  await app.executeScript(`if (!window.axe) { ${AXE_SOURCE} }`);
  // A colour or opacity still in transition (a button coming back from disabled) is measured
  // half-way and reads as a contrast fault: the page is checked at rest (endless spinners aside).
  const result = await app.settle(`Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {})))
    .then(() => axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] },
      resultTypes: ["violations"],
    }).then((r) => r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => v.id + ": " + v.help + " (" + v.nodes.map((n) => n.target.join(" ") + (n.failureSummary ? " - " + n.failureSummary.replace(/\\s+/g, " ") : "")).join("; ") + ")")))`);
  if (result.err) throw new Error(`axe did not run: ${JSON.stringify(result.err)}`);
  return result.ok;
}

export const KEY = {
  tab: "\uE004",
  enter: "\uE007",
  escape: "\uE00C",
  space: " ",
  shift: "\uE008",
  up: "\uE013",
  down: "\uE015",
  left: "\uE012",
  right: "\uE014",
};

/** Presses keys one after another; a key given as [modifier, key] is pressed with the modifier held. */
export function press(app, ...keys) {
  const actions = [];
  for (const key of keys) {
    const [modifier, main] = Array.isArray(key) ? key : [null, key];
    if (modifier) actions.push({ type: "keyDown", value: modifier });
    actions.push({ type: "keyDown", value: main }, { type: "keyUp", value: main });
    if (modifier) actions.push({ type: "keyUp", value: modifier });
  }
  return app.performActions([{ type: "key", id: "keyboard", actions }]);
}

// An element's name as a player hears it: its accessible name as the page sets it.
const NAME_OF = `const nameOf = (e) => {
  const labelled = e.closest("label");
  return (e.getAttribute("aria-label") || (e.tagName === "INPUT" && labelled ? labelled.textContent : "") ||
          e.textContent || e.getAttribute("placeholder") || e.tagName).trim().replace(/\\s+/g, " ");
};`;

/** The name of the element that has the focus, or null when nothing has. */
export const focusedName = (app) =>
  app.executeScript(`${NAME_OF}
    const e = document.activeElement;
    return !e || e === document.body ? null : nameOf(e);`);

/**
 * Presses Tab until the focus comes back to where it started (at most `limit` times) and
 * answers the names it passed, in order (a stop outside the page, where nothing in it has the
 * focus, is left out).
 */
export async function tabRound(app, limit = 60) {
  const names = [];
  let first = null;
  for (let i = 0; i < limit; i += 1) {
    await press(app, KEY.tab);
    const now = JSON.stringify(await app.executeScript("return document.activeElement === document.body ? null : document.activeElement"));
    if (now === "null") continue;
    if (first === null) first = now;
    else if (now === first) return names;
    names.push(await focusedName(app));
  }
  throw new Error(`Tab did not come round within ${limit} presses: ${JSON.stringify(names)}`);
}

/** Presses Tab (Shift+Tab with `back`) until the control named `name` has the focus. */
export async function tabTo(app, name, { back = false, limit = 60 } = {}) {
  const passed = [];
  for (let i = 0; i < limit; i += 1) {
    const now = await focusedName(app);
    if (now === name) return;
    passed.push(now);
    await press(app, back ? [KEY.shift, KEY.tab] : KEY.tab);
  }
  throw new Error(`Tab did not reach ${JSON.stringify(name)}; passed ${JSON.stringify(passed)}`);
}

/** Every enabled control the page shows that Tab should reach (outside `except`), by name. */
export const controlsShown = (app, except = null) =>
  app.executeScript(
    `${NAME_OF}
     const except = arguments[0] ? document.querySelector(arguments[0]) : null;
     return [...document.querySelectorAll("button, input, a[href], select, textarea, [tabindex]")]
      .filter((e) => !e.disabled && e.tabIndex >= 0 && !e.closest("[inert]") && e.getClientRects().length > 0)
      .filter((e) => !except || !except.contains(e))
      .map(nameOf);`,
    except,
  );

const luminance = ([r, g, b]) => {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};

/** The WCAG contrast ratio of two sRGB colours. */
export function contrastRatio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * The contrast of a button's label on the window's pixels, at its worst letter. For each letter
 * the background is read in the same pixel columns in the button's padding above the text (the
 * page's gradients run sideways), and the letter's ink is its pixel of highest contrast against
 * that background. Answers { worst, letter, ratios }.
 */
export async function labelContrast(app, button) {
  const geometry = await app.executeScript(
    `const button = arguments[0];
     const box = button.getBoundingClientRect();
     const letters = [];
     const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       for (let i = 0; i < node.data.length; i += 1) {
         if (/\\s/.test(node.data[i])) continue;
         const range = document.createRange();
         range.setStart(node, i);
         range.setEnd(node, i + 1);
         const r = range.getBoundingClientRect();
         if (r.width > 0) letters.push({ letter: node.data[i], left: r.left, right: r.right, top: r.top, bottom: r.bottom });
       }
     }
     return { scale: window.devicePixelRatio, top: box.top, letters };`,
    button,
  );
  // Under Xvfb the first picture after a change can show an older frame; the second is current.
  await app.picture();
  await new Promise((resolve) => setTimeout(resolve, 400));
  const shot = decodePng(await app.picture());
  const { scale } = geometry;
  const px = (v) => Math.round(v * scale);
  const ratios = [];
  for (const l of geometry.letters) {
    const rowBackground = Math.max(px(geometry.top) + px(5), 0);
    let best = 1;
    for (let x = px(l.left); x < px(l.right); x += 1) {
      const background = shot.pixel(x, rowBackground);
      for (let y = px(l.top); y < px(l.bottom); y += 1) best = Math.max(best, contrastRatio(shot.pixel(x, y), background));
    }
    ratios.push({ letter: l.letter, ratio: Math.round(best * 100) / 100 });
  }
  if (ratios.length === 0) throw new Error("the button shows no letters");
  const worst = ratios.reduce((a, b) => (b.ratio < a.ratio ? b : a));
  return { worst: worst.ratio, letter: worst.letter, ratios };
}

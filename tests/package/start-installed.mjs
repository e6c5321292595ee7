// Starts the installed launcher (NK_BIN_DIR=/usr/games) once under Xvfb in an isolated home, waits
// until its page answers, and checks that the settings screen names the expected version.
//   NK_BIN_DIR=/usr/games node start-installed.mjs VERSION
import assert from "node:assert/strict";

import { launch, LAUNCHER } from "../e2e/harness.mjs";

const version = process.argv[2];
assert.ok(version, "usage: start-installed.mjs VERSION");

const app = await launch();
try {
  await app.waitForPage();
  const title = await app.title();
  assert.equal(title, "Norvex Kaelis");
  await app.click(await app.findCss('button[aria-label="Настройки лаунчера"]'));
  await app.findByText(`Версия лаунчера ${version}`);
  console.log(`start-installed: ${LAUNCHER} showed its page and "Версия лаунчера ${version}"`);
} finally {
  await app.close();
}

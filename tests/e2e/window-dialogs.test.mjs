// The native pickers behind pick_client_dir and pick_game_exe: shown by the window while the
// command waits for the user, answered in order with the other calls.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import { launch } from "./harness.mjs";

describe("native pickers", () => {
  let app;
  let clientDir;

  // Sends calls without waiting; their answers collect in window.__answers in arrival order.
  const send = (...calls) =>
    app.executeScript(
      `for (const c of arguments[0]) window.webkit.messageHandlers.bridge.postMessage(c)
         .then((v) => __answers.push([c.cmd, "ok", v]), (e) => __answers.push([c.cmd, "err", e.message]));`,
      calls.map(([cmd, args = {}]) => ({ cmd, args })),
    );
  const answers = (count) =>
    app.waitFor(() => app.executeScript("return __answers.length >= arguments[0] && __answers", count), {
      message: `${count} answers`,
    });

  before(async () => {
    app = await launch({
      prepare: ({ root }) => {
        clientDir = path.join(root, "client");
        mkdirSync(path.join(clientDir, "bin"), { recursive: true });
        writeFileSync(path.join(clientDir, "bin", "game.sh"), "#!/bin/sh\n");
        mkdirSync(path.join(root, "chosen"), { recursive: true });
      },
    });
    await app.waitForPage();
  });
  beforeEach(() => app.executeScript("window.__answers = []"));
  after(() => app?.close());

  test("the file picker starts in the client folder; calls behind it wait their turn", async () => {
    await send(["pick_game_exe", { clientDir }], ["default_client_dir"]);
    const dialog = await app.waitForDialog();
    // The window keeps serving scripts while the dialog is open; nothing has been answered.
    assert.deepEqual(await app.executeScript("return __answers"), []);
    await app.answerFileDialog(dialog, "bin/game.sh", "Return");
    const [picked, next] = await answers(2);
    assert.deepEqual(picked, ["pick_game_exe", "ok", "bin/game.sh"]);
    assert.equal(next[0], "default_client_dir");
  });

  test("the folder picker answers the chosen folder, or null when cancelled", async () => {
    await send(["pick_client_dir"]);
    await app.answerFileDialog(await app.waitForDialog(), null, "Escape");
    assert.deepEqual(await answers(1), [["pick_client_dir", "ok", null]]);

    await app.executeScript("window.__answers = []");
    const chosen = path.join(path.dirname(clientDir), "chosen");
    await send(["pick_client_dir"]);
    await app.answerFileDialog(await app.waitForDialog(), `${chosen}/`, "Return");
    assert.deepEqual(await answers(1), [["pick_client_dir", "ok", chosen]]);
  });
});

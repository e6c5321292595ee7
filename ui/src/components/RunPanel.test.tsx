import { cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { RunProgress, RunView } from "../run";
import { RunPanel } from "./RunPanel";

const progress = (over: Partial<RunProgress> = {}): RunProgress => ({
  phase: "downloading",
  filesDone: 57,
  filesTotal: 63,
  bytesDone: 36,
  bytesTotal: 100,
  current: ["data/a.pak"],
  bytesPerSecond: 0,
  secondsLeft: null,
  ...over,
});
const view = (over: Partial<RunView> = {}): RunView => ({
  busy: true,
  kind: "download",
  progress: progress(),
  paused: false,
  stopping: null,
  ...over,
});
const noop = () => undefined;

afterEach(cleanup);

describe("run panel's bar", () => {
  it.each([
    ["by bytes, with the files in words", view(), "36", "36 %, 57 из 63 файлов"],
    ["by files while the byte total is unknown", view({ progress: progress({ bytesTotal: 0, filesDone: 1, filesTotal: 4 }) }), "25", "25 %, 1 из 4 файлов"],
    ["with no figures yet: the state, and no value", view({ progress: null }), null, "Ожидание…"],
    ["while the manifest is fetched", view({ progress: progress({ phase: "manifest", bytesTotal: 0 }) }), null, "Получение manifest…"],
  ])("is a named progress bar %s", (_, shown, now, text) => {
    render(<RunPanel view={shown} onPause={noop} onResume={noop} onCancel={noop} />);
    const bar = screen.getByRole("progressbar", { name: "Загрузка клиента" });
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect(bar.getAttribute("aria-valuetext")).toBe(text);
  });
});

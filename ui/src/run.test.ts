import { describe, expect, it } from "vitest";
import { formatSize, formatSpeed } from "./bytes";
import {
  currentLine,
  filesOfTotal,
  formatTimeLeft,
  initialRunState,
  progressPercent,
  runReducer,
  runView,
  type RunAction,
  type RunEvent,
  type RunProgress,
  type RunState,
} from "./run";

const progress = (over: Partial<RunProgress> = {}): RunProgress => ({
  phase: "downloading",
  filesDone: 0,
  filesTotal: 10,
  bytesDone: 0,
  bytesTotal: 0,
  current: [],
  bytesPerSecond: 0,
  secondsLeft: null,
  ...over,
});
const event = (id: number, over: Partial<RunEvent> = {}): RunEvent => ({
  id,
  kind: "download",
  running: true,
  ...progress(),
  ...over,
});
const apply = (actions: RunAction[], from: RunState = initialRunState) => actions.reduce(runReducer, from);

describe("formatting", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [512 * 1024, "512 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
    [1023.96 * 1048576, "1024.0 MB"],
    [1024 * 1048576, "1.00 GB"],
    [5.5 * 1024 * 1048576, "5.50 GB"],
  ])("size %d bytes is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [0, "0.00 MB/s"],
    [-5, "0.00 MB/s"],
    [655360, "0.63 MB/s"],
    [9.994 * 1048576, "9.99 MB/s"],
    [12.34 * 1048576, "12.3 MB/s"],
  ])("speed %d B/s is %s", (speed, text) => expect(formatSpeed(speed)).toBe(text));

  it.each([
    [null, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
    [-1, ""],
    [0, "осталось 1 с"],
    [0.2, "осталось 1 с"],
    [41.1, "осталось 42 с"],
    [59, "осталось 59 с"],
    [60, "осталось 1 мин 00 с"],
    [185, "осталось 3 мин 05 с"],
    [3599, "осталось 59 мин 59 с"],
    [3600, "осталось 1 ч 0 мин"],
    [4321, "осталось 1 ч 13 мин"],
  ])("time left %s s is %j", (seconds, text) => expect(formatTimeLeft(seconds)).toBe(text));

  it.each([
    [57, 63, "57 из 63 файлов"],
    [0, 1, "0 из 1 файла"],
    [3, 21, "3 из 21 файла"],
    [5, 11, "5 из 11 файлов"],
    [2, 2, "2 из 2 файлов"],
    [100, 111, "100 из 111 файлов"],
    [7, 101, "7 из 101 файла"],
  ])("%i of %i files reads %j", (done, total, text) => expect(filesOfTotal(done, total)).toBe(text));

  it("names the file in flight and how many go with it", () => {
    expect(currentLine(progress())).toBe("");
    expect(currentLine(progress({ current: ["a.pak"] }))).toBe("a.pak");
    expect(currentLine(progress({ current: ["a.pak", "b.pak", "c.pak"] }))).toBe("a.pak и ещё 2");
  });

  it("fills the bar by bytes when their total is known, else by files, else not at all", () => {
    expect(progressPercent(null)).toBeNull();
    expect(progressPercent(progress({ phase: "manifest", filesTotal: 0 }))).toBeNull();
    expect(progressPercent(progress({ phase: "manifest", filesTotal: 5 }))).toBeNull();
    expect(progressPercent(progress({ filesDone: 3, filesTotal: 4 }))).toBe(75);
    expect(progressPercent(progress({ filesDone: 1, filesTotal: 4, bytesDone: 900, bytesTotal: 1000 }))).toBe(90);
    expect(progressPercent(progress({ bytesDone: 2000, bytesTotal: 1000 }))).toBe(100);
  });
});

describe("run state", () => {
  it("follows the back end's events and forgets a run once it has ended", () => {
    let state = apply([{ type: "event", event: event(4, { filesDone: 2 }) }]);
    expect(runView(state)).toMatchObject({ busy: true, kind: "download", paused: false });
    expect(runView(state).progress?.filesDone).toBe(2);
    state = apply([{ type: "event", event: event(4, { running: false, filesDone: 3 }) }], state);
    expect(runView(state)).toMatchObject({ busy: false, kind: null });
    // A run the page did not start changed the folder: the figures go stale.
    expect(state.changed).toBe(1);
    // A late event of the ended run does not bring it back.
    state = apply([{ type: "event", event: event(4, { filesDone: 3 }) }], state);
    expect(runView(state).busy).toBe(false);
    // Nor does an old run_state answer.
    state = apply([{ type: "state", answer: { id: 4, kind: "download", progress: null } }], state);
    expect(runView(state).busy).toBe(false);
  });

  it("shows a run found by run_state, and the answer null ends what it showed", () => {
    let state = apply([{ type: "state", answer: { id: 9, kind: "repair", progress: progress({ filesDone: 5 }) } }]);
    expect(runView(state)).toMatchObject({ busy: true, kind: "repair" });
    expect(runView(state).progress?.filesDone).toBe(5);
    // An event newer than the answer wins over an answer that arrives after it.
    state = apply(
      [
        { type: "event", event: event(10, { kind: "verify" }) },
        { type: "state", answer: { id: 9, kind: "repair", progress: null } },
      ],
      state,
    );
    expect(runView(state).kind).toBe("verify");
    state = apply([{ type: "state", answer: null }], state);
    expect(runView(state).busy).toBe(false);
  });

  it("is busy from the page's own start, before the command has left the queue", () => {
    let state = apply([{ type: "started", kind: "download" }]);
    expect(runView(state)).toMatchObject({ busy: true, kind: "download", progress: null });
    state = apply(
      [
        { type: "event", event: event(1) },
        { type: "event", event: event(1, { running: false }) },
      ],
      state,
    );
    // Its own end is counted once, by the answer.
    expect(state.changed).toBe(0);
    expect(runView(state).busy).toBe(true);
    state = apply([{ type: "answered", kind: "download", stopped: false }], state);
    expect(runView(state).busy).toBe(false);
    expect(state.changed).toBe(1);
  });

  it("a pause keeps the run's last figures until Продолжить starts it again", () => {
    let state = apply([
      { type: "started", kind: "repair" },
      { type: "event", event: event(2, { kind: "repair", filesDone: 4 }) },
      { type: "stop", mode: "pause" },
    ]);
    expect(runView(state)).toMatchObject({ busy: true, stopping: "pause" });
    state = apply(
      [
        { type: "event", event: event(2, { kind: "repair", running: false, filesDone: 5 }) },
        { type: "answered", kind: "repair", stopped: true },
      ],
      state,
    );
    expect(runView(state)).toMatchObject({ busy: false, kind: "repair", paused: true, stopping: null });
    expect(runView(state).progress?.filesDone).toBe(5);
    // The check that follows the run does not drop the pause; it shows while it runs.
    state = apply([{ type: "started", kind: "verify" }], state);
    expect(runView(state)).toMatchObject({ busy: true, kind: "verify" });
    state = apply([{ type: "answered", kind: "verify", stopped: false }], state);
    expect(runView(state)).toMatchObject({ paused: true, kind: "repair" });
    state = apply([{ type: "started", kind: "repair" }], state);
    expect(runView(state)).toMatchObject({ busy: true, paused: false, kind: "repair" });
  });

  it("a download continued from an earlier launcher shows no figure until its transfers report the whole", () => {
    const shown = (continuing: boolean) =>
      [
        event(3, { phase: "checking", filesDone: 1, filesTotal: 24, bytesTotal: 0 }),
        event(3, { phase: "downloading", filesDone: 9, filesTotal: 24, bytesDone: 700, bytesTotal: 1000 }),
      ].map((e) =>
        progressPercent(runView(apply([{ type: "started", kind: "download", continuing }, { type: "event", event: e }])).progress),
      );
    expect(shown(true)).toEqual([null, 70]);
    // A fresh download shows its check as it goes.
    expect(shown(false)[0]).toBeCloseTo(100 / 24);
  });

  it("a check answering after the next run was sent leaves that run the page's own", () => {
    let state = apply([
      { type: "started", kind: "verify" },
      { type: "started", kind: "download" },
      { type: "answered", kind: "verify", stopped: false },
    ]);
    expect(runView(state)).toMatchObject({ busy: true, kind: "download" });
    // And the other way round: the check sent after the run.
    state = apply([
      { type: "started", kind: "download" },
      { type: "started", kind: "verify" },
      { type: "answered", kind: "verify", stopped: false },
    ]);
    expect(runView(state)).toMatchObject({ busy: true, kind: "download" });
  });

  it("a cancel ends without a pause, and a failure is no pause either", () => {
    const cancelled = apply([
      { type: "started", kind: "download" },
      { type: "event", event: event(3) },
      { type: "stop", mode: "cancel" },
      { type: "answered", kind: "download", stopped: true },
    ]);
    expect(runView(cancelled)).toMatchObject({ busy: false, kind: null, paused: false });
    const failed = apply([
      { type: "started", kind: "download" },
      { type: "stop", mode: "pause" },
      { type: "answered", kind: "download", stopped: false },
    ]);
    expect(runView(failed).paused).toBe(false);
  });

  it("a pause of a run another page started ends with its end event", () => {
    const state = apply([
      { type: "state", answer: { id: 7, kind: "download", progress: progress({ filesDone: 1 }) } },
      { type: "stop", mode: "pause" },
      { type: "event", event: event(7, { running: false, filesDone: 2 }) },
    ]);
    expect(runView(state)).toMatchObject({ busy: false, paused: true, kind: "download", stopping: null });
    expect(runView(state).progress?.filesDone).toBe(2);
  });
});

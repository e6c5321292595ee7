// The run at the frame's level, through the whole page with a stand-in launcher: events shown on
// the updates and home screens, the run kept across screens, pause and resume, cancel, and the
// figures refreshed after the run.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import type { RunEvent } from "./run";
import { installFakeLauncher, type FakeLauncher } from "./testing/fakeLauncher";
import { settingsRecord } from "./testing/settingsRecord";

const record = settingsRecord({ gameExe: "" });
const report = (missing: number) => ({
  totalFiles: 10,
  ok: 10 - missing,
  missing,
  modified: 0,
  bytesToDownload: missing * 1048576,
  message: null,
});

let fake: FakeLauncher;
// The download's answer, settled by the test.
let answerDownload: { resolve: (v: unknown) => void; reject: (v: unknown) => void };
let missing = 4;

function push(detail: Partial<RunEvent> & { id: number }) {
  act(() => {
    window.dispatchEvent(
      new CustomEvent("nk-progress", {
        detail: {
          kind: "download",
          running: true,
          phase: "downloading",
          filesDone: 0,
          filesTotal: 10,
          bytesDone: 0,
          bytesTotal: 10485760,
          current: [],
          bytesPerSecond: 0,
          secondsLeft: null,
          ...detail,
        },
      }),
    );
  });
}
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ online: true }))));
  missing = 4;
  fake = installFakeLauncher({
    get_config: () => record,
    run_state: () => null,
    cancel_run: () => true,
    pause_run: () => true,
    fetch_manifest: () => ({ files: [] }),
    verify_client: () => report(missing),
    quick_check_client: () => report(missing),
    update_client: () =>
      new Promise((resolve, reject) => {
        answerDownload = { resolve, reject };
      }),
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

async function startDownload() {
  render(<App />);
  fireEvent.click(await screen.findByRole("button", { name: "Обновления" }));
  fireEvent.click(await screen.findByRole("button", { name: "Скачать клиент" }));
  await waitFor(() => expect(fake.callsOf("update_client")).toHaveLength(1));
}

describe("the frame's run", () => {
  it("shows the events, keeps the run across screens and refreshes the figures after it", async () => {
    await startDownload();
    push({ id: 1, filesDone: 3, bytesDone: 3145728, current: ["data/a.pak"], bytesPerSecond: 1048576, secondsLeft: 7 });
    expect(screen.getByTestId("run-counts").textContent).toBe("3 / 10 файлов · 3.0 MB / 10.0 MB");
    expect(screen.getByTestId("run-percent").textContent).toBe("30%");
    expect(screen.getByTestId("run-pace").textContent).toBe("1.00 MB/s · осталось 7 с");
    expect(screen.getByTestId("run-current").textContent).toBe("data/a.pak");
    for (const name of ["Проверить", "Скачать клиент", "Обновить", "Починить"]) expect(button(name).disabled).toBe(true);

    // The home screen shows it in short form and does not queue a check behind it.
    const checks = fake.callsOf("verify_client").length;
    fireEvent.click(button("Главная"));
    expect(screen.getByTestId("run-panel").dataset.kind).toBe("download");
    await act(async () => undefined);
    expect(fake.callsOf("verify_client")).toHaveLength(checks);
    push({ id: 1, filesDone: 5, bytesDone: 5242880 });
    fireEvent.click(button("Обновления"));
    expect(screen.getByTestId("run-counts").textContent).toBe("5 / 10 файлов · 5.0 MB / 10.0 MB");
    expect(button("Скачать клиент").disabled).toBe(true);

    missing = 0;
    const fullChecks = fake.callsOf("verify_client").length;
    const quickChecks = fake.callsOf("quick_check_client").length;
    push({ id: 1, running: false, filesDone: 10, bytesDone: 10485760 });
    await act(async () => answerDownload.resolve("Скачано новых файлов: 4"));
    await waitFor(() => expect(screen.getByTestId("figures").textContent).toBe("10 / 0 / 0"));
    // The run knows what it installed and checked: the figures come from the quick check, the
    // client is not read whole again.
    expect(fake.callsOf("verify_client")).toHaveLength(fullChecks);
    expect(fake.callsOf("quick_check_client")).toHaveLength(quickChecks + 1);
    expect(screen.getByRole("status").textContent).toBe("Скачано новых файлов: 4");
    expect(screen.queryByTestId("run-panel")).toBeNull();
    expect(button("Скачать клиент").disabled).toBe(false);
  });

  it("pauses by stopping the run and goes on with the same run on Продолжить", async () => {
    await startDownload();
    push({ id: 1, filesDone: 2 });
    fireEvent.click(button("Пауза"));
    await waitFor(() => expect(fake.callsOf("pause_run")).toHaveLength(1));
    expect(fake.callsOf("cancel_run")).toHaveLength(0);
    expect(screen.getByTestId("run-state").textContent).toBe("Остановка…");
    push({ id: 1, running: false, filesDone: 3 });
    await act(async () => answerDownload.reject("Остановлено"));
    await screen.findByRole("button", { name: "Продолжить" });
    expect(screen.getByTestId("run-state").textContent).toBe("Пауза");
    expect(screen.getByTestId("run-counts").textContent).toContain("3 / 10 файлов");
    expect(screen.queryByRole("status")?.textContent ?? "").not.toContain("Ошибка");

    fireEvent.click(button("Продолжить"));
    await waitFor(() => expect(fake.callsOf("update_client")).toHaveLength(2));
    expect(screen.getByTestId("run-panel").dataset.state).toBe("running");
    // The run that goes on shows the paused figures while it checks, and never less after.
    push({ id: 2, phase: "checking", filesDone: 0, filesTotal: 10, bytesDone: 0, bytesTotal: 4096 });
    expect(screen.getByTestId("run-counts").textContent).toContain("3 / 10 файлов");
    push({ id: 2, filesDone: 2 });
    expect(screen.getByTestId("run-counts").textContent).toContain("3 / 10 файлов");
    push({ id: 2, filesDone: 5, bytesDone: 5242880 });
    expect(screen.getByTestId("run-counts").textContent).toBe("5 / 10 файлов · 5.0 MB / 10.0 MB");
    expect(fake.calls.filter((c) => c.cmd === "pause_run" || c.cmd === "cancel_run")).toHaveLength(1);
  });

  it("Отмена shows the stopped text and leaves no pause", async () => {
    await startDownload();
    push({ id: 1, filesDone: 2 });
    fireEvent.click(button("Отмена"));
    await waitFor(() => expect(fake.callsOf("cancel_run")).toHaveLength(1));
    push({ id: 1, running: false, filesDone: 2 });
    await act(async () => answerDownload.reject("Остановлено"));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Остановлено"));
    await waitFor(() => expect(screen.queryByTestId("run-panel")).toBeNull());
    expect(screen.queryByRole("button", { name: "Продолжить" })).toBeNull();
  });

  it("a stop asked before the run left the queue reaches it once it shows", async () => {
    await startDownload();
    fireEvent.click(button("Отмена"));
    await act(async () => undefined);
    expect(fake.callsOf("cancel_run")).toHaveLength(0);
    push({ id: 1, filesDone: 0 });
    await waitFor(() => expect(fake.callsOf("cancel_run")).toHaveLength(1));
  });

  it("a page opened mid-run asks run_state and shows the run", async () => {
    fake.handlers.run_state = () => ({
      id: 5,
      kind: "repair",
      progress: { phase: "downloading", filesDone: 6, filesTotal: 8, bytesDone: 0, bytesTotal: 0, current: ["x.pak"],
        bytesPerSecond: 0, secondsLeft: null },
    });
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Обновления" }));
    await waitFor(() => expect(screen.getByTestId("run-counts").textContent).toBe("6 / 8 файлов"));
    expect(screen.getByTestId("run-percent").textContent).toBe("75%");
    expect(button("Починить").disabled).toBe(true);
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FailureDetail, oneLine } from "./FailureDetail";
import { Toast, useToast, type ToastFn } from "./Frame";

const LONG = "Нет связи с сервером — Failed to connect to 127.0.0.1 port 9\nafter 3 attempts:\tConnection refused";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("failure detail", () => {
  it("shows the text on one line, whole on request, and copies it unchanged", async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const onExpanded = vi.fn();
    render(<FailureDetail text={LONG} onExpandedChange={onExpanded} />);
    const line = screen.getByTestId("failure-line");
    expect(line.textContent).toBe(oneLine(LONG));
    expect(line.textContent).not.toContain("\n");
    expect(line.className).toContain("truncate");
    expect(screen.queryByTestId("failure-full")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Подробнее" }));
    expect(screen.getByTestId("failure-full").textContent).toBe(LONG);
    expect(onExpanded).toHaveBeenLastCalledWith(true);

    fireEvent.click(screen.getByRole("button", { name: "Копировать" }));
    await screen.findByRole("button", { name: "Скопировано" });
    expect(writeText).toHaveBeenCalledWith(LONG);

    fireEvent.click(screen.getByRole("button", { name: "Свернуть" }));
    expect(screen.queryByTestId("failure-full")).toBeNull();
    expect(onExpanded).toHaveBeenLastCalledWith(false);
  });

  it("says so when the text could not be copied", async () => {
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: vi.fn(async () => Promise.reject(new Error("denied"))) } });
    document.execCommand = vi.fn(() => false);
    render(<FailureDetail text="x" />);
    fireEvent.click(screen.getByRole("button", { name: "Копировать" }));
    await screen.findByRole("button", { name: "Не скопировано" });
  });
});

let show: ToastFn = () => undefined;
function Host() {
  const [toast, onToast, hold] = useToast();
  show = onToast;
  return toast ? (
    <Toast key={toast.serial} message={toast.msg} variant={toast.variant} detail={toast.detail} onHold={hold} />
  ) : null;
}

describe("failure toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the headline alone in the status and stays while its detail is open", () => {
    render(<Host />);
    act(() => show("Ошибка загрузки", "err", LONG));
    expect(screen.getByRole("status").textContent).toBe("Ошибка загрузки");
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Подробнее" })));
    act(() => void vi.advanceTimersByTime(20000));
    expect(screen.getByTestId("failure-full").textContent).toBe(LONG);
    // Closed again, it gets its full time once more.
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Свернуть" })));
    act(() => void vi.advanceTimersByTime(4499));
    expect(screen.getByRole("status").textContent).toBe("Ошибка загрузки");
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("stays while the pointer rests on it, and a new toast drops the old detail", () => {
    render(<Host />);
    act(() => show("Починить", "err", "Permission denied (os error 13)"));
    act(() => void fireEvent.mouseEnter(screen.getByRole("status").parentElement!));
    act(() => void vi.advanceTimersByTime(10000));
    expect(screen.getByTestId("failure-line").textContent).toBe("Permission denied (os error 13)");
    act(() => void fireEvent.mouseLeave(screen.getByRole("status").parentElement!));
    act(() => show("Сохранено.", "ok"));
    expect(screen.queryByTestId("failure-detail")).toBeNull();
    act(() => void vi.advanceTimersByTime(4500));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

import { act, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toast, useToast, type ToastFn } from "./Frame";

let show: ToastFn = () => undefined;
function Host() {
  const [toast, onToast] = useToast();
  show = onToast;
  return toast ? <Toast message={toast.msg} variant={toast.variant} /> : null;
}

describe("toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("replaces the shown toast at once and gives the new one its full 4500 ms", () => {
    render(<Host />);
    act(() => show("первый", "ok"));
    expect(screen.getByRole("status").textContent).toBe("первый");
    act(() => void vi.advanceTimersByTime(3000));
    act(() => show("второй", "err"));
    expect(screen.getAllByRole("status").map((n) => n.textContent)).toEqual(["второй"]);
    expect(screen.getByRole("status").dataset.variant).toBe("err");
    // The first toast's own deadline (4500 ms) passes without touching the second.
    act(() => void vi.advanceTimersByTime(4499));
    expect(screen.getByRole("status").textContent).toBe("второй");
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("restarts the time for the same text shown twice", () => {
    render(<Host />);
    act(() => show("снова", "ok"));
    act(() => void vi.advanceTimersByTime(4000));
    act(() => show("снова", "ok"));
    act(() => void vi.advanceTimersByTime(4000));
    expect(screen.getByRole("status").textContent).toBe("снова");
  });
});

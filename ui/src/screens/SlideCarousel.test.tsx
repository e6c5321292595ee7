import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { orderSlides, SlideCarousel, SLIDES } from "./SlideCarousel";

describe("slide carousel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("orders the slide files by name with numbers compared by value", () => {
    expect(orderSlides({ "s/slide-10.svg": "10", "s/slide-2.svg": "2", "s/slide-1.svg": "1" })).toEqual(["1", "2", "10"]);
    expect(SLIDES).toHaveLength(3);
  });

  it("advances every 6000 ms with its caption and wraps to the first", () => {
    render(<SlideCarousel />);
    const caption = () => screen.getByText(/Kaelis 5.1|Современный лаунчер|Добро пожаловать/).textContent;
    const visible = () => document.querySelectorAll("img.opacity-100").length;
    expect(caption()).toBe("Kaelis 5.1");
    act(() => void vi.advanceTimersByTime(5999));
    expect(caption()).toBe("Kaelis 5.1");
    act(() => void vi.advanceTimersByTime(1));
    expect(caption()).toBe("Современный лаунчер");
    act(() => void vi.advanceTimersByTime(12000));
    expect(caption()).toBe("Kaelis 5.1");
    expect(visible()).toBe(1);
  });
});

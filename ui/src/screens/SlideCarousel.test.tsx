import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NewsItem } from "../bridge";
import { installFakeLauncher } from "../testing/fakeLauncher";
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

  const news: NewsItem[] = [
    { title: "Патч 5.2", text: "Новые подземелья.", date: "2027-01-10", picture: "data:image/png;base64,iVBORw0KGgo=", link: "https://forum.example/5.2" },
    { title: "<b>Техработы</b>", text: "<img src=x onerror=alert(1)>", date: "2027-01-12" },
  ];

  it("shows the server's news in place of the built-in slides, with the same timing", () => {
    const fake = installFakeLauncher();
    render(<SlideCarousel news={news} />);
    const caption = () => screen.getByTestId("slide-caption");
    const shown = () => document.querySelector("img.opacity-100")?.getAttribute("src");
    expect(document.querySelectorAll("img")).toHaveLength(2);
    expect(caption().textContent).toContain("Патч 5.2");
    expect(caption().textContent).toContain("10.01.2027 · Новые подземелья.");
    expect(shown()).toBe(news[0].picture);
    fireEvent.click(screen.getByRole("button", { name: "Подробнее" }));
    expect(fake.opened).toEqual(["https://forum.example/5.2"]);
    act(() => void vi.advanceTimersByTime(6000));
    // A server's text stays text: no element is made of it. Without a picture the built-in artwork shows.
    expect(screen.getByText("<b>Техработы</b>")).toBeTruthy();
    expect(screen.getByText("12.01.2027 · <img src=x onerror=alert(1)>")).toBeTruthy();
    expect(caption().querySelectorAll("b, img")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Подробнее" })).toBeNull();
    expect(shown()).toBe(SLIDES[1]);
    act(() => void vi.advanceTimersByTime(6000));
    expect(caption().textContent).toContain("Патч 5.2");
    fake.uninstall();
  });

  it("falls back to the built-in slides without news, and starts again at the first when news arrives", () => {
    const view = render(<SlideCarousel news={[]} />);
    expect(screen.getByText("Kaelis 5.1")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(6000));
    expect(screen.getByText("Современный лаунчер")).toBeTruthy();
    view.rerender(<SlideCarousel news={news} />);
    expect(screen.getByText("Патч 5.2")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(5999));
    expect(screen.getByText("Патч 5.2")).toBeTruthy();
  });
});

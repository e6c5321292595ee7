// The profile dialog from the keyboard, and the header's login name, in the whole frame.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { installFakeLauncher, type FakeLauncher } from "./testing/fakeLauncher";
import { settingsRecord } from "./testing/settingsRecord";

const record = settingsRecord({ clientDir: "", gameExe: "" });

let fake: FakeLauncher;
let logins: unknown[];

beforeEach(() => {
  logins = [];
  vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => {
    if (url.endsWith("/login")) {
      logins.push(JSON.parse(String(init?.body)));
      return new Response('{"success":true}', { status: 200 });
    }
    return new Response('{"online":true}', { status: 200 });
  }));
  fake = installFakeLauncher({ get_config: () => record, save_config: () => null });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe("profile dialog keys and the header's login", () => {
  it("sends the login with Enter in a field, then the header shows the name", async () => {
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Профиль" }));
    fireEvent.input(field("Логин"), { target: { value: "ann" } });
    fireEvent.input(field("Пароль"), { target: { value: "pw" } });
    expect(screen.queryByTestId("header-login")).toBeNull();
    fireEvent.keyDown(field("Пароль"), { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("header-login").textContent).toBe("ann"));
    expect(logins).toEqual([{ login: "ann", password: "pw" }]);
    expect(fake.callsOf("save_config")[0].cfg).toMatchObject({ lastLogin: "ann" });
  });

  it("sends the registration with Enter on the registration tab, and not other keys", async () => {
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Профиль" }));
    fireEvent.click(screen.getByRole("tab", { name: "Регистрация" }));
    fireEvent.keyDown(field("Email"), { key: "a" });
    expect(fetch).not.toHaveBeenCalledWith(expect.stringMatching(/register$/), expect.anything());
    fireEvent.keyDown(field("Email"), { key: "Enter" });
    await waitFor(() =>
      expect(fetch).toHaveBeenCalledWith("https://acc.test/api/register", expect.objectContaining({ method: "POST" })),
    );
  });

  it("closes with Esc and keeps what was typed", async () => {
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Профиль" }));
    fireEvent.input(field("Логин"), { target: { value: "bob" } });
    fireEvent.keyDown(field("Логин"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Профиль" }));
    expect(field("Логин").value).toBe("bob");
    expect(logins).toEqual([]);
  });
});

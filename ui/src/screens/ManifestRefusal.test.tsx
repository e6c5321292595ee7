// A manifest the launcher refuses (bad or missing signature, unknown key, expired, older
// version) fails fetch_manifest and every run that needs it; the page must show that as a
// failure on the home and updates screens, never as a client in step, and start no download.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { installFakeLauncher, settle, type FakeLauncher } from "../testing/fakeLauncher";
import { settingsRecord } from "../testing/settingsRecord";

const REFUSAL = "Подпись манифеста обновлений неверна: манифест изменён или повреждён. Обновление отменено.";

const record = settingsRecord({ apiBaseUrl: "https://acc.test/api/", autoDownloadUpdates: true });

let fake: FakeLauncher;

beforeEach(() => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ online: true }), { status: 200 })));
  const refuse = () => {
    throw REFUSAL;
  };
  fake = installFakeLauncher({
    get_config: () => record,
    save_config: () => null,
    fetch_manifest: refuse,
    verify_client: refuse,
    quick_check_client: refuse,
    download_missing_files: refuse,
    update_client: refuse,
    repair_client: refuse,
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.unstubAllGlobals();
});

describe("a refused manifest", () => {
  it("reads as a failed check at home, not as a client in step", async () => {
    render(<App />);
    await screen.findByText("Проверка не удалась");
    await screen.findByText("Проблемы с проверкой клиента");
    expect(screen.queryByText(/соответствует manifest/)).toBeNull();
    expect(screen.queryByText("Доступно обновление", { selector: "div" })).toBeNull();
    // A refusal of trust is not a network fault: no advice to check the network.
    expect(screen.queryByText(/Проверьте сеть/)).toBeNull();
    await screen.findByText(/которому лаунчер не доверяет/);
    await settle();
    // Nothing is fetched on the strength of the refused manifest, not even with automatic updates on.
    expect(fake.callsOf("download_missing_files")).toHaveLength(0);
    expect(fake.callsOf("update_client")).toHaveLength(0);
    expect(fake.callsOf("repair_client")).toHaveLength(0);
  });

  it("sets the updates screen's manifest state to an error and every action fails", async () => {
    render(<App />);
    await screen.findByText("Проверка не удалась");
    fireEvent.click(screen.getByRole("button", { name: "Обновления" }));
    fireEvent.click(await screen.findByRole("button", { name: "Проверить" }));
    await waitFor(() => expect(screen.getByTestId("manifest-state").textContent).toBe("Ошибка"));
    expect(screen.getByRole("status").textContent).toBe("Ошибка manifest");
    expect(screen.getByTestId("figures").textContent).toBe("—");
    // The check stops at the refused manifest; it does not go on to verify the files.
    expect(fake.callsOf("fetch_manifest")).toEqual([{ manifestUrl: record.manifestUrl }]);

    fireEvent.click(screen.getByRole("button", { name: "Скачать клиент" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Ошибка загрузки"));
    // The failed run is followed by a fresh check; actions wait for it to end.
    await waitFor(() => expect((screen.getByRole("button", { name: "Починить" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Починить" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Ошибка"));
    expect(screen.getByTestId("manifest-state").textContent).toBe("Ошибка");
  });
});

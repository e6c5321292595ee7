import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VerifyReport } from "../bridge";
import { DEFAULT_SETTINGS } from "../settings";
import { InFrame, stubServerOnline } from "../testing/inFrame";
import { installFakeLauncher, type FakeLauncher } from "../testing/fakeLauncher";
import { UpdatesScreen } from "./UpdatesScreen";

const report = (over: Partial<VerifyReport> = {}): VerifyReport => ({
  totalFiles: 120, ok: 115, missing: 3, modified: 2, bytesToDownload: 1572864, message: null, ...over,
});

let fake: FakeLauncher;
beforeEach(() => {
  stubServerOnline();
});
afterEach(() => {
  cleanup();
  fake?.uninstall();
  vi.unstubAllGlobals();
});

function check(answer: VerifyReport) {
  fake = installFakeLauncher({ fetch_manifest: () => ({ files: [] }), verify_client: () => answer });
  const onToast = vi.fn();
  const cfg = { ...DEFAULT_SETTINGS, client_dir: "/c" };
  render(
    <InFrame cfg={cfg} onToast={onToast}>
      <UpdatesScreen cfg={cfg} onToast={onToast} />
    </InFrame>,
  );
  fireEvent.click(screen.getByRole("button", { name: "Проверить" }));
  return onToast;
}

describe("updates screen check", () => {
  it("reads every file and shows the figures", async () => {
    const onToast = check(report());
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Проверка завершена.", "ok"));
    expect(screen.getByTestId("download-size").textContent).toBe("1.50 MB");
    expect(fake.callsOf("quick_check_client")).toHaveLength(0);
  });

  it("a missing client folder is a failure, never a finished check of nothing", async () => {
    const onToast = check(report({ totalFiles: 0, ok: 0, missing: 0, modified: 0, bytesToDownload: 0, message: "Папка клиента не найдена" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("Папка клиента не найдена", "err"));
    expect(onToast).not.toHaveBeenCalledWith("Проверка завершена.", "ok");
    expect(screen.getByTestId("download-size").textContent).toBe("—");
  });
});

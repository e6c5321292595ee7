import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { downloadMissingFiles, fetchManifest, repairClient, verifyClient } from "../bridge";
import type { ToastFn } from "../components/Frame";
import { Button, Panel, ProgressBar } from "../components/ui";
import type { PageSettings } from "../settings";
import { showFailure } from "../failure";
import { figuresLine, formatMegabytes, type Figures } from "../text";

export function UpdatesScreen({ cfg, onToast }: { cfg: PageSettings; onToast: ToastFn }) {
  const [manifestState, setManifestState] = useState<"—" | "OK" | "Ошибка">("—");
  const [figures, setFigures] = useState<Figures | null>(null);
  const [busy, setBusy] = useState(false);

  const check = async () => {
    setBusy(true);
    try {
      await fetchManifest(cfg.manifest_url);
      setManifestState("OK");
      const report = await verifyClient(cfg);
      // A missing client folder is a failed check, never "nothing to download".
      if (typeof report.message === "string") {
        setFigures(null);
        onToast(report.message, "err");
        return;
      }
      setFigures({
        total: report.totalFiles,
        missing: report.missing,
        modified: report.modified,
        bytes: report.bytesToDownload,
      });
      onToast("Проверка завершена.", "ok");
    } catch (failure) {
      setManifestState("Ошибка");
      showFailure(onToast, failure, "Ошибка manifest");
    } finally {
      setBusy(false);
    }
  };

  const run = (command: (c: PageSettings) => Promise<string>, fallback: string) => async () => {
    setBusy(true);
    try {
      onToast(await command(cfg), "ok");
    } catch (failure) {
      showFailure(onToast, failure, fallback);
    } finally {
      setBusy(false);
    }
  };
  const download = run(downloadMissingFiles, "Ошибка загрузки");

  return (
    <div class="max-w-3xl">
      <Panel>
        <h1 class="mb-4 text-2xl font-bold">Обновление клиента</h1>
        <div class="grid gap-4 sm:grid-cols-2">
          <Figure label="Manifest">
            <div class="text-lg font-semibold text-neon-cyan" data-testid="manifest-state">{manifestState}</div>
          </Figure>
          <Figure label="Оценка объёма докачки">
            <div class="text-lg font-semibold text-white" data-testid="download-size">
              {figures ? formatMegabytes(figures.bytes) : "—"}
            </div>
          </Figure>
          <Figure label="OK / нет / изменено" wide>
            <div class="text-base font-medium text-white/90" data-testid="figures">
              {figures ? figuresLine(figures) : "—"}
            </div>
          </Figure>
        </div>
        <div class="mt-4">
          {busy ? <ProgressBar indeterminate detail="Работа…" /> : <ProgressBar />}
        </div>
        <div class="mt-4 flex flex-wrap gap-2">
          <Button disabled={busy} onClick={check}>Проверить</Button>
          <Button disabled={busy} onClick={download}>Скачать клиент</Button>
          <Button disabled={busy} onClick={download}>Обновить</Button>
          <Button disabled={busy} onClick={run(repairClient, "Ошибка")}>Починить</Button>
        </div>
      </Panel>
    </div>
  );
}

function Figure({ label, wide, children }: { label: string; wide?: boolean; children: ComponentChildren }) {
  return (
    <div class={wide ? "sm:col-span-2" : undefined}>
      <div class="text-xs text-white/45">{label}</div>
      {children}
    </div>
  );
}

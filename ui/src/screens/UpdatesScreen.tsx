import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { fetchManifest } from "../bridge";
import type { ToastFn } from "../components/Frame";
import { RunPanel } from "../components/RunPanel";
import { Button, Panel, ProgressBar } from "../components/ui";
import { STOPPED, useRun } from "../runStore";
import type { PageSettings } from "../settings";
import { showFailure } from "../failure";
import { formatMegabytes } from "../bytes";
import { figuresLine, type Figures } from "../text";

export function UpdatesScreen({ cfg, onToast }: { cfg: PageSettings; onToast: ToastFn }) {
  const [manifestState, setManifestState] = useState<"—" | "OK" | "Ошибка">("—");
  const [figures, setFigures] = useState<Figures | null>(null);
  const [busy, setBusy] = useState(false);
  const run = useRun();
  const disabled = busy || run.view.busy;

  // `quiet`: the check that follows every run, which leaves the run's own toast in place. The
  // run checked every file it installed and the quick check trusts what it remembers of the
  // rest, so the figures are refreshed without reading the client whole again.
  const check = async (quiet = false) => {
    setBusy(true);
    try {
      await fetchManifest(cfg.manifest_url);
      setManifestState("OK");
      const report = await run.verify(cfg, quiet);
      // A missing client folder is a failed check, never "nothing to download".
      if (typeof report.message === "string") {
        setFigures(null);
        if (!quiet) onToast(report.message, "err");
        return;
      }
      setFigures({
        total: report.totalFiles,
        missing: report.missing,
        modified: report.modified,
        bytes: report.bytesToDownload,
      });
      if (!quiet) onToast("Проверка завершена.", "ok");
    } catch (failure) {
      if (failure === STOPPED) {
        onToast(STOPPED, "ok");
        return;
      }
      setManifestState("Ошибка");
      if (!quiet) showFailure(onToast, failure, "Ошибка manifest");
    } finally {
      setBusy(false);
    }
  };

  // After every run that may have changed the folder, the figures come from a new check.
  const seenChanges = useRef(run.changed);
  useEffect(() => {
    if (run.changed === seenChanges.current) return;
    seenChanges.current = run.changed;
    void check(true);
  }, [run.changed]);

  const download = () => void run.start("download", "Ошибка загрузки");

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
          {run.view.kind ? (
            <RunPanel view={run.view} onPause={run.pause} onResume={run.resume} onCancel={run.cancel} />
          ) : busy ? (
            <ProgressBar label="Обновление клиента" indeterminate detail="Работа…" />
          ) : (
            <ProgressBar label="Обновление клиента" />
          )}
        </div>
        <div class="mt-4 flex flex-wrap gap-2">
          <Button disabled={disabled} onClick={() => void check()}>Проверить</Button>
          <Button disabled={disabled} onClick={download}>Скачать клиент</Button>
          <Button disabled={disabled} onClick={download}>Обновить</Button>
          <Button disabled={disabled} onClick={() => void run.start("repair", "Ошибка")}>Починить</Button>
        </div>
      </Panel>
    </div>
  );
}

function Figure({ label, wide, children }: { label: string; wide?: boolean; children: ComponentChildren }) {
  return (
    <div class={wide ? "sm:col-span-2" : undefined}>
      <div class="text-xs text-white/65">{label}</div>
      {children}
    </div>
  );
}

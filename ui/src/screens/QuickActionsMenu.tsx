import { useEffect, useRef, useState } from "preact/hooks";
import { openLogDir, pickClientDir, pickGameExe } from "../bridge";
import { findAndStoreGameExe, saveAndHandOver as storeSettings } from "../clientActions";
import type { ToastFn } from "../components/Frame";
import { MoreIcon } from "../components/icons";
import { useRun } from "../runStore";
import type { PageSettings } from "../settings";
import { showFailure } from "../failure";

export interface QuickActionsMenuProps {
  cfg: PageSettings;
  onCfgChange: (cfg: PageSettings) => void;
  onToast: ToastFn;
  onOpenSettings: () => void;
  onOpenUpdates: () => void;
}

export function QuickActionsMenu({ cfg, onCfgChange, onToast, onOpenSettings, onOpenUpdates }: QuickActionsMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const run = useRun(cfg, onToast);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const saveAndHandOver = (next: PageSettings) => storeSettings(next, onCfgChange);

  const guarded = (fallback: string, action: () => Promise<void>) => () => {
    action().catch((failure) => showFailure(onToast, failure, fallback));
  };

  const needsFolder = () => {
    if (cfg.client_dir === "") {
      onToast("Сначала укажите папку клиента.", "err");
      return false;
    }
    return true;
  };

  const items: [string, () => void][] = [
    ["Починить клиент", () => void run.start("repair", "Починить")],
    [
      "Выбрать папку клиента",
      guarded("Папка", async () => {
        const dir = await pickClientDir();
        if (!dir) return;
        await saveAndHandOver({ ...cfg, client_dir: dir });
        onToast("Папка клиента обновлена.", "ok");
      }),
    ],
    ["Изменить путь клиента…", onOpenSettings],
    [
      "Найти game_exe",
      guarded("Поиск", async () => {
        if (!needsFolder()) return;
        if (!(await findAndStoreGameExe(cfg, saveAndHandOver, onToast))) {
          onToast("Не найдено автоматически.", "err");
        }
      }),
    ],
    [
      "Выбрать game_exe вручную…",
      guarded("Выбор exe", async () => {
        if (!needsFolder()) return;
        const exe = await pickGameExe(cfg.client_dir);
        if (!exe) return;
        await saveAndHandOver({ ...cfg, game_exe: exe });
        onToast("game_exe сохранён.", "ok");
      }),
    ],
    [
      "Переустановить (через обновления)",
      () => {
        onOpenUpdates();
        onToast("В разделе «Обновления» выполните проверку и докачку.", "ok");
      },
    ],
    [
      "Сброс настроек лаунчера…",
      () => {
        onOpenSettings();
        onToast("Сброс настроек — внизу страницы «Настройки».", "ok");
      },
    ],
    ["Открыть журнал", guarded("Журнал", openLogDir)],
  ];

  return (
    <div class="relative shrink-0" ref={root}>
      <button
        type="button"
        aria-label="Дополнительные действия"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        class="flex size-[46px] items-center justify-center rounded-xl border border-white/15 bg-black/40 transition-colors duration-200 hover:border-neon-cyan/40 hover:bg-white/5 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60"
      >
        <MoreIcon class="size-5 opacity-85" />
      </button>
      {open && (
        <div
          role="menu"
          class="absolute top-full right-0 z-50 mt-1.5 min-w-[260px] rounded-xl border border-white/12 bg-[#0c0a14]/98 py-1 shadow-card backdrop-blur-xl"
        >
          {items.map(([text, action]) => (
            <button
              key={text}
              type="button"
              role="menuitem"
              // Another run cannot start while one is going on.
              disabled={text === "Починить клиент" && run.view.busy}
              class="block w-full rounded-lg px-3 py-2.5 text-left whitespace-nowrap text-sm text-white/85 transition-colors hover:bg-white/10 hover:text-white disabled:pointer-events-none disabled:opacity-40"
              onClick={() => {
                setOpen(false);
                action();
              }}
            >
              {text}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

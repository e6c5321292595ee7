import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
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

const STARTS_RUN = new Set(["Починить клиент", "Переустановить (через обновления)"]);

export function QuickActionsMenu({ cfg, onCfgChange, onToast, onOpenSettings }: QuickActionsMenuProps) {
  // "first" or "last": the item that takes the focus when the list opens.
  const [open, setOpen] = useState<false | "first" | "last">(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const run = useRun();

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  // A menu hands the focus to its items: the first, or the last when opened with ↑. Before the
  // next key is handled, so that keys pressed quickly after Enter already move in the list.
  useLayoutEffect(() => {
    if (!open || !list.current) return;
    const enabled = menuItems(list.current);
    (open === "last" ? enabled[enabled.length - 1] : enabled[0])?.focus();
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) trigger.current?.focus();
  };

  const onTriggerKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setOpen(event.key === "ArrowUp" ? "last" : "first");
    }
  };

  const onListKey = (event: KeyboardEvent) => {
    if (!list.current) return;
    if (event.key === "Escape") {
      event.preventDefault();
      // The profile dialog's own Esc handler must not see this press as well.
      event.stopPropagation();
      close(true);
      return;
    }
    if (event.key === "Tab") {
      setOpen(false);
      return;
    }
    const enabled = menuItems(list.current);
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const target = nextItem(event.key, at, enabled.length);
    if (target === null) return;
    event.preventDefault();
    enabled[target]?.focus();
  };

  // Focus that leaves the menu (Tab, a click elsewhere that takes focus) closes the list.
  const onFocusOut = (event: FocusEvent) => {
    const to = event.relatedTarget as Node | null;
    if (open && to && root.current && !root.current.contains(to)) setOpen(false);
  };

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
      "Найти исполняемый файл игры",
      guarded("Поиск", async () => {
        if (!needsFolder()) return;
        if (!(await findAndStoreGameExe(cfg, saveAndHandOver, onToast))) {
          onToast("Не найдено автоматически.", "err");
        }
      }),
    ],
    [
      "Выбрать исполняемый файл игры…",
      guarded("Выбор exe", async () => {
        if (!needsFolder()) return;
        const exe = await pickGameExe(cfg.client_dir);
        if (!exe) return;
        await saveAndHandOver({ ...cfg, game_exe: exe });
        onToast("Исполняемый файл игры сохранён.", "ok");
      }),
    ],
    [
      "Переустановить (через обновления)",
      // Every file read and each one that differs fetched again: the run itself, shown where
      // the player is, not a second click on another screen.
      () => void run.start("repair", "Переустановить"),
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
    <div class="relative shrink-0" ref={root} onFocusOut={onFocusOut}>
      <button
        ref={trigger}
        type="button"
        aria-label="Дополнительные действия"
        aria-haspopup="menu"
        aria-expanded={open !== false}
        aria-controls={open ? "nk-quick-actions" : undefined}
        onClick={() => setOpen((o) => (o ? false : "first"))}
        onKeyDown={onTriggerKey}
        class="flex size-[46px] items-center justify-center rounded-xl border border-white/15 bg-black/40 transition-colors duration-200 hover:border-neon-cyan/40 hover:bg-white/5 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60"
      >
        <MoreIcon class="size-5 opacity-85" />
      </button>
      {open && (
        <div
          ref={list}
          id="nk-quick-actions"
          role="menu"
          aria-label="Дополнительные действия"
          onKeyDown={onListKey}
          class="absolute top-full right-0 z-50 mt-1.5 min-w-[260px] rounded-xl border border-white/12 bg-[#0c0a14]/98 py-1 shadow-card backdrop-blur-xl"
        >
          {items.map(([text, action]) => (
            <button
              key={text}
              type="button"
              role="menuitem"
              tabIndex={-1}
              // Another run cannot start while one is going on.
              disabled={STARTS_RUN.has(text) && run.view.busy}
              class="block w-full rounded-lg px-3 py-2.5 text-left whitespace-nowrap text-sm text-white/85 transition-colors hover:bg-white/10 hover:text-white focus-visible:bg-white/10 focus-visible:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-neon-cyan/60 disabled:pointer-events-none disabled:opacity-40"
              onClick={() => {
                close(true);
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

const menuItems = (list: HTMLElement) =>
  [...list.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].filter((item) => !item.disabled);

/** The item a key moves to from item `at` of `count` (wrapping), or null for keys the list leaves alone. */
export function nextItem(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return at < 0 ? 0 : (at + 1) % count;
    case "ArrowUp":
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

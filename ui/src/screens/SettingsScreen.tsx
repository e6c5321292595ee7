import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { defaultClientDir, openClientDir, openLogDir, pickClientDir, pickGameExe, saveConfig } from "../bridge";
import { findAndStoreGameExe } from "../clientActions";
import type { ToastFn } from "../components/Frame";
import { Button, Panel } from "../components/ui";
import { DEFAULT_SETTINGS, downloadLimit, LAUNCHER_VERSION, type PageSettings } from "../settings";
import { showFailure } from "../failure";

export interface SettingsScreenProps {
  cfg: PageSettings;
  onChange: (cfg: PageSettings) => void;
  onToast: ToastFn;
}

type Edited = Pick<
  PageSettings,
  "client_dir" | "game_exe" | "notify_update_available" | "check_client_on_startup" | "auto_download_updates"
  | "download_limit_kib"
>;

const SAVE_FAILED = "Не удалось сохранить настройки.";

/**
 * The fields this screen edits laid over the frame's current settings, so that values changed
 * elsewhere while the screen is open (the login name) are not rolled back.
 */
export function overlayEdited(current: PageSettings, copy: PageSettings): PageSettings {
  const edited: Edited = {
    client_dir: copy.client_dir,
    game_exe: copy.game_exe,
    notify_update_available: copy.notify_update_available,
    check_client_on_startup: copy.check_client_on_startup,
    auto_download_updates: copy.auto_download_updates,
    download_limit_kib: copy.download_limit_kib,
  };
  return { ...current, ...edited };
}

const EDITED_KEYS: (keyof Edited)[] = [
  "client_dir",
  "game_exe",
  "notify_update_available",
  "check_client_on_startup",
  "auto_download_updates",
  "download_limit_kib",
];

/** Whether the working copy holds a value of this screen's fields that `stored` does not. */
export function hasUnsavedEdits(stored: PageSettings, copy: PageSettings): boolean {
  return EDITED_KEYS.some((key) => (copy[key] ?? null) !== (stored[key] ?? null));
}

const fieldClass =
  "rounded-xl border border-white/15 bg-black/40 px-3 py-2 text-sm text-white placeholder:text-white/50 " +
  "focus:outline-none focus:border-neon-cyan/60 focus-visible:ring-2 focus-visible:ring-neon-cyan/60";

export function SettingsScreen({ cfg, onChange, onToast }: SettingsScreenProps) {
  const [copy, setCopy] = useState<PageSettings>(cfg);
  const [confirmReset, setConfirmReset] = useState(false);
  // Asynchronous answers must build on the newest working copy and frame settings, not on the
  // ones of the render that started the call.
  const latestCopy = useRef(copy);
  latestCopy.current = copy;
  const latestCfg = useRef(cfg);
  latestCfg.current = cfg;
  // What the settings file holds as far as this screen knows: the frame's settings when it
  // opened, then every save it made.
  const stored = useRef(cfg);
  const latestToast = useRef(onToast);
  latestToast.current = onToast;
  const latestChange = useRef(onChange);
  latestChange.current = onChange;

  // What a scroll brings into view stops above the sticky save bar, never under it; the web
  // view's own scrolling to a focused control does not heed that, so focus is followed too.
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const root = document.documentElement;
    root.style.scrollPaddingBottom = "6rem";
    return () => {
      root.style.scrollPaddingBottom = "";
    };
  }, []);
  const keepAboveBar = (event: FocusEvent) => {
    const target = event.target as HTMLElement;
    if (!bar.current || bar.current.contains(target)) return;
    const place = target.getBoundingClientRect();
    const edge = bar.current.getBoundingClientRect();
    const under = place.bottom - edge.top;
    if (under > 0 && place.top < edge.bottom) window.scrollBy(0, under + 12);
  };

  // Leaving the screen with typed values keeps them: they are saved as "Сохранить" would,
  // and a save that fails says so. Nothing typed is dropped without a word.
  useEffect(
    () => () => {
      if (!hasUnsavedEdits(stored.current, latestCopy.current)) return;
      const next = overlayEdited(latestCfg.current, latestCopy.current);
      saveConfig(next).then(
        () => {
          latestChange.current(next);
          latestToast.current("Изменения настроек сохранены.", "ok");
        },
        (failure) => showFailure(latestToast.current, failure, SAVE_FAILED),
      );
    },
    [],
  );

  const edit = (change: Partial<PageSettings>) => {
    const next = { ...latestCopy.current, ...change };
    latestCopy.current = next;
    setCopy(next);
    return next;
  };
  const handOver = (change: Partial<PageSettings>) => {
    const next = edit(change);
    onChange(overlayEdited(latestCfg.current, next));
  };
  const fail = (fallback: string) => (failure: unknown) => showFailure(onToast, failure, fallback);

  // A picked folder is stored at once, as the quick-actions menu does: a player expects it to
  // stick. Only the folder is stored; typed but unsaved fields still wait for "Сохранить".
  const browseFolder = async () => {
    try {
      const dir = await pickClientDir();
      if (!dir) return;
      const saved = { ...latestCfg.current, client_dir: dir };
      await saveConfig(saved);
      stored.current = { ...stored.current, client_dir: dir };
      handOver({ client_dir: dir });
      onToast("Папка клиента обновлена.", "ok");
    } catch (failure) {
      fail("Папка")(failure);
    }
  };

  const suggestFolder = () =>
    defaultClientDir().then((dir) => {
      handOver({ client_dir: dir, game_exe: "" });
      onToast("Папка сброшена к рекомендуемой.", "ok");
    }, fail("Ошибка"));

  const findExe = () => {
    const dir = latestCopy.current.client_dir;
    if (dir === "") {
      onToast("Сначала выберите папку с игрой.", "err");
      return;
    }
    findAndStoreGameExe(latestCopy.current, (next) => handOver({ game_exe: next.game_exe }), onToast).then((next) => {
      if (!next) onToast("Автопоиск не нашёл .exe — выберите файл вручную.", "err");
    }, fail("Поиск"));
  };

  const browseExe = () => {
    const dir = latestCopy.current.client_dir;
    if (dir === "") {
      onToast("Сначала выберите папку с игрой.", "err");
      return;
    }
    pickGameExe(dir).then((exe) => {
      if (exe) handOver({ game_exe: exe });
    }, fail("Выбор exe"));
  };

  const save = async () => {
    const next = overlayEdited(latestCfg.current, latestCopy.current);
    try {
      await saveConfig(next);
    } catch (failure) {
      fail(SAVE_FAILED)(failure);
      return;
    }
    stored.current = next;
    onChange(next);
    onToast("Сохранено.", "ok");
  };

  const reset = async () => {
    setConfirmReset(false);
    try {
      const dir = await defaultClientDir();
      const next: PageSettings = { ...DEFAULT_SETTINGS, client_dir: dir, last_login: latestCfg.current.last_login ?? null };
      await saveConfig(next);
      stored.current = next;
      latestCopy.current = next;
      setCopy(next);
      onChange(next);
      onToast("Настройки лаунчера сброшены.", "ok");
    } catch (failure) {
      fail(SAVE_FAILED)(failure);
    }
  };

  return (
    <Panel class="flex max-w-2xl flex-col gap-5" onFocusIn={keepAboveBar}>
      <div>
        <h1 class="text-2xl font-bold text-white">Настройки</h1>
        <p class="mt-1 text-sm text-white/65">Где лежит клиент игры, уведомления и обновления.</p>
      </div>

      <Section title="Папка с игрой">
        <Hint>Куда установлен или будет скачан клиент Kaelis.</Hint>
        <div class="flex gap-2">
          <input
            type="text"
            aria-label="Папка с игрой"
            class={`${fieldClass} min-w-0 flex-1`}
            placeholder="Путь к папке клиента"
            value={copy.client_dir}
            onInput={(e) => edit({ client_dir: e.currentTarget.value })}
          />
          <Button onClick={browseFolder}>Обзор…</Button>
        </div>
        <div>
          <Button variant="ghost" class="text-xs!" onClick={suggestFolder}>
            Предложить папку по умолчанию
          </Button>
        </div>
      </Section>

      <Section title="Запуск">
        <Hint>Файл запуска внутри папки игры (если не знаете — «Найти» или «Обзор»).</Hint>
        <div class="flex flex-wrap gap-2">
          <input
            type="text"
            aria-label="Файл запуска"
            class={`${fieldClass} min-w-[180px] flex-1`}
            placeholder="Например bin64/Kaelis.bin"
            value={copy.game_exe}
            onInput={(e) => edit({ game_exe: e.currentTarget.value })}
          />
          <Button onClick={findExe}>Найти</Button>
          <Button onClick={browseExe}>Обзор .exe…</Button>
        </div>
      </Section>

      <Section title="Уведомления и обновления" roomy>
        <Check
          checked={copy.notify_update_available !== false}
          onChange={(v) => handOver({ notify_update_available: v })}
        >
          Сообщать, если после проверки есть обновления файлов клиента
        </Check>
        <Check
          checked={copy.check_client_on_startup !== false}
          onChange={(v) => handOver({ check_client_on_startup: v })}
        >
          Проверять клиент при открытии главной страницы
        </Check>
        <Check
          checked={copy.auto_download_updates === true}
          onChange={(v) => handOver({ auto_download_updates: v })}
        >
          Автоматически докачивать обновления
        </Check>
        <label class="flex flex-wrap items-center gap-3 text-sm text-white/80">
          Ограничение скорости загрузки, КиБ/с
          <input
            type="number"
            min="0"
            step="1"
            aria-label="Ограничение скорости загрузки, КиБ/с"
            class={`${fieldClass} w-32`}
            placeholder="без ограничения"
            value={copy.download_limit_kib ? String(copy.download_limit_kib) : ""}
            onInput={(e) => edit({ download_limit_kib: downloadLimit(e.currentTarget.value) })}
          />
        </label>
        <p class="text-xs text-white/65">
          Сейчас обновления ставятся из раздела «Обновления». Чтобы записать всё на диск, нажмите «Сохранить» внизу.
        </p>
      </Section>

      {/* Stays at the window's lower edge while the fields above run past it (960 x 600). */}
      <div
        ref={bar}
        class="sticky bottom-0 z-10 -mx-6 flex flex-wrap items-center gap-3 border-t border-white/10 bg-[#141022]/95 px-6 py-3 backdrop-blur-xl"
        data-testid="save-bar"
      >
        <Button variant="primary" onClick={save}>Сохранить</Button>
        {copy.client_dir !== "" && (
          <Button variant="ghost" onClick={() => openClientDir(copy.client_dir).catch(fail("Папка"))}>
            Открыть папку с игрой
          </Button>
        )}
        <Button variant="ghost" onClick={() => openLogDir().catch(fail("Журнал"))}>
          Открыть журнал
        </Button>
      </div>

      <div class="border-t border-white/10 pt-4">
        {confirmReset ? (
          <div class="flex flex-col gap-3 rounded-xl border border-[#f43f5e]/30 bg-[#4c0519]/25 p-4" role="alertdialog" aria-label="Сброс настроек">
            <p class="text-sm text-white/80">
              Сбросить настройки лаунчера к значениям по умолчанию? Адреса сервера, папка клиента, файл запуска и
              параметры будут заменены; логин сохранится.
            </p>
            <div class="flex flex-wrap gap-2">
              <Button onClick={reset}>Да, сбросить</Button>
              <Button variant="ghost" onClick={() => setConfirmReset(false)}>Отмена</Button>
            </div>
          </div>
        ) : (
          <Button variant="ghost" onClick={() => setConfirmReset(true)}>
            Сбросить настройки лаунчера
          </Button>
        )}
      </div>

      <p class="text-xs text-white/65">{`Версия лаунчера ${LAUNCHER_VERSION}`}</p>
    </Panel>
  );
}

function Section({ title, roomy, children }: { title: string; roomy?: boolean; children: ComponentChildren }) {
  return (
    <section class={`flex flex-col rounded-2xl border border-white/10 bg-black/25 p-4 ${roomy ? "gap-4" : "gap-3"}`}>
      <h2 class="text-xs font-semibold tracking-[0.05em] text-neon-cyan/80 uppercase">{title}</h2>
      {children}
    </section>
  );
}

const Hint = ({ children }: { children: ComponentChildren }) => <p class="text-xs text-white/65">{children}</p>;

function Check({ checked, onChange, children }: { checked: boolean; onChange: (v: boolean) => void; children: ComponentChildren }) {
  return (
    <label class="flex cursor-pointer items-start gap-3 text-sm text-white/80">
      <input
        type="checkbox"
        class="nk-check mt-1"
        checked={checked}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span>{children}</span>
    </label>
  );
}

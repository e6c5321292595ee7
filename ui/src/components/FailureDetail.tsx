// The back end's own text of a failure under its headline: one line at first, the whole text
// on request, and a copy button for a player who asks for help on the server's forum.
import { useState } from "preact/hooks";
import { cx } from "./ui";

/** The text on one line: runs of white space (line breaks too) become one space. */
export function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** Puts the text on the clipboard; answers whether that worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // The page's own scheme may not count as a secure context: the older road below still works.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

interface FailureDetailProps {
  text: string;
  /** Told when the whole text is opened or closed (a toast stays while it is open). */
  onExpandedChange?: (expanded: boolean) => void;
  class?: string;
}

export function FailureDetail({ text, onExpandedChange, class: cls }: FailureDetailProps) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState<boolean | null>(null);
  const toggle = () => {
    setExpanded(!expanded);
    onExpandedChange?.(!expanded);
  };
  const copy = async () => setCopied(await copyText(text));
  const action = "shrink-0 text-[11px] font-medium text-neon-cyan/90 underline-offset-2 hover:underline";
  return (
    <div class={cx("flex flex-col gap-1 text-xs text-white/70", cls)} data-testid="failure-detail">
      <div class="flex min-w-0 items-baseline gap-3">
        {expanded ? (
          <span class="min-w-0 flex-1 text-white/50">Текст ошибки:</span>
        ) : (
          <span class="min-w-0 flex-1 truncate" title={text} data-testid="failure-line">
            {oneLine(text)}
          </span>
        )}
        <button type="button" class={action} aria-expanded={expanded} onClick={toggle}>
          {expanded ? "Свернуть" : "Подробнее"}
        </button>
        <button type="button" class={action} onClick={copy}>
          {copied === true ? "Скопировано" : copied === false ? "Не скопировано" : "Копировать"}
        </button>
      </div>
      {expanded && (
        <pre
          class="max-h-48 overflow-auto rounded-lg border border-white/10 bg-black/40 p-2 font-[inherit] whitespace-pre-wrap break-words select-text"
          data-testid="failure-full"
        >
          {text}
        </pre>
      )}
    </div>
  );
}

// Keyboard focus inside a modal box: where it starts, and Tab kept within the box.

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/** The box's elements that Tab reaches, in order. */
export function tabbable(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.closest("[inert]"),
  );
}

/** Where the focus goes when the box opens: its first text field, else its first control. */
export function initialFocus(box: HTMLElement): HTMLElement | null {
  return box.querySelector<HTMLElement>('input:not([type="checkbox"]):not([disabled])') ?? tabbable(box)[0] ?? null;
}

/** On Tab at the box's last control (Shift+Tab at its first) the focus wraps around. */
export function trapTab(event: KeyboardEvent, box: HTMLElement) {
  if (event.key !== "Tab") return;
  const order = tabbable(box);
  if (order.length === 0) {
    event.preventDefault();
    return;
  }
  const first = order[0];
  const last = order[order.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !box.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !box.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

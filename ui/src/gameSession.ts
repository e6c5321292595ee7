// What this window has done with the game: the launcher starts the game detached and cannot
// see it end, so once "Играть" has started it, nothing is downloaded unasked until the launcher
// starts again (files the game holds open must not be replaced under it). And the start-up
// check: once per window it waits for its turn in the spread the server asks for.

let gameStarted = false;
let autoUpdateTried = false;
let startupCheckTaken = false;
// When the start-up check that waits for its turn in the server's spread is due (Date.now()).
let startupCheckDue: number | null = null;

export function markGameStarted(): void {
  gameStarted = true;
}

export const wasGameStarted = () => gameStarted;

/** True once per window: the background update follows only the start-up check. */
export function takeAutoUpdateTurn(): boolean {
  if (autoUpdateTried) return false;
  autoUpdateTried = true;
  return true;
}

/** True once per window: only the first automatic check waits for its turn in the spread. */
export function takeStartupCheckTurn(): boolean {
  if (startupCheckTaken) return false;
  startupCheckTaken = true;
  return true;
}

/** Ms left of the start-up check's wait (a home screen shown again waits out the rest), or null. */
export const startupCheckWait = () => (startupCheckDue === null ? null : Math.max(0, startupCheckDue - Date.now()));

export function setStartupCheckDue(due: number | null): void {
  startupCheckDue = due;
}

/** A random wait of 0 to `seconds` (at most a day, as the back end reads it) in ms. */
export function spreadWaitMs(seconds: number, random: () => number = Math.random): number {
  const bounded = Number.isFinite(seconds) ? Math.min(Math.max(Math.floor(seconds), 0), 86_400) : 0;
  return Math.floor(random() * bounded * 1000);
}

/** For tests: a fresh window. */
export function resetGameSession(): void {
  gameStarted = false;
  autoUpdateTried = false;
  startupCheckTaken = false;
  startupCheckDue = null;
}

// What this window has done with the game: the launcher starts the game detached and cannot
// see it end, so once "Играть" has started it, nothing is downloaded unasked until the launcher
// starts again (files the game holds open must not be replaced under it).

let gameStarted = false;
let autoUpdateTried = false;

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

/** For tests: a fresh window. */
export function resetGameSession(): void {
  gameStarted = false;
  autoUpdateTried = false;
}

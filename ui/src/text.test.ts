import { describe, expect, it } from "vitest";
import { formatMegabytes } from "./bytes";
import { countFiles, errorText, figuresLine, truncateMessage } from "./text";

describe("truncateMessage", () => {
  const fb = "Не удалось войти.";
  it.each([
    ["200 characters", "a".repeat(200), "a".repeat(139) + "…"],
    ["exactly 140", "b".repeat(140), "b".repeat(140)],
    ["141 after trimming is cut", `  ${"c".repeat(141)}  `, "c".repeat(139) + "…"],
    ["140 after trimming is whole", `  ${"d".repeat(140)}\n`, "d".repeat(140)],
    ["only spaces", "   ", fb],
    ["absent", undefined, fb],
    ["not a text", 42, fb],
    // 70 emoji are 140 UTF-16 code units; one more pushes it over.
    ["UTF-16 units, at the limit", "😀".repeat(70), "😀".repeat(70)],
    ["UTF-16 units, over the limit", "😀".repeat(71), "😀".repeat(69) + "\ud83d…"],
  ])("%s", (_n, text, expected) => {
    const out = truncateMessage(text, fb);
    expect(out).toBe(expected);
    expect(out.length).toBeLessThanOrEqual(140);
  });
});

describe("figures", () => {
  it.each([
    [0, "0.00 MB"],
    [1572864, "1.50 MB"],
    [1048575, "1.00 MB"],
    [5 * 1048576 + 10485, "5.01 MB"],
  ])("%d bytes -> %s", (bytes, text) => expect(formatMegabytes(bytes)).toBe(text));

  it("counts OK files from the three counts", () => {
    expect(figuresLine({ total: 120, missing: 3, modified: 2, bytes: 0 })).toBe("115 / 3 / 2");
  });
});

describe("errorText", () => {
  it("uses a script error's message and the fallback for anything else", () => {
    expect(errorText(new TypeError("boom"), "Ошибка")).toBe("boom");
    expect(errorText("Папка не существует", "Ошибка")).toBe("Ошибка");
  });
});

describe("countFiles", () => {
  it.each([
    [0, "0 файлов"], [1, "1 файл"], [2, "2 файла"], [4, "4 файла"], [5, "5 файлов"], [11, "11 файлов"],
    [12, "12 файлов"], [14, "14 файлов"], [21, "21 файл"], [22, "22 файла"], [25, "25 файлов"],
    [101, "101 файл"], [111, "111 файлов"], [1004, "1004 файла"],
  ])("%i", (n, text) => expect(countFiles(n)).toBe(text));
});

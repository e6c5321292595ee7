// Amounts of data as the page shows them, all in binary units (1 MB = 1,048,576 bytes).

const MB = 1048576;

/** "Оценка объёма докачки": always megabytes with two decimals. */
export function formatMegabytes(bytes: number): string {
  return `${(bytes / MB).toFixed(2)} MB`;
}

/** Sizes: KB below one megabyte, MB with one decimal below one gigabyte, then GB with two. */
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 KB";
  if (bytes < MB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  if (bytes < 1024 * MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / (1024 * MB)).toFixed(2)} GB`;
}

/** Speeds in MB/s: two decimals below 10 MB/s, one above. */
export function formatSpeed(bytesPerSecond: number): string {
  const mb = bytesPerSecond > 0 ? bytesPerSecond / MB : 0;
  return `${mb.toFixed(mb < 10 ? 2 : 1)} MB/s`;
}


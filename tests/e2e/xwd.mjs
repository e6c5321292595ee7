// Reads an X window dump (XWD, as Xvfb keeps its screen under -fbdir) into RGB pixels: what the
// display shows, taken without asking the web view for a snapshot.
const HEADER_FIELDS = 25;

/** { width, height, rgb } of the part of an XWD image inside the rectangle (clipped to the image). */
export function cropXwd(bytes, { x, y, width, height }) {
  const field = (i) => bytes.readUInt32BE(i * 4);
  const headerSize = field(0);
  if (field(1) !== 7) throw new Error(`unsupported XWD version ${field(1)}`);
  const [format, , imageWidth, imageHeight, , byteOrder, , , , bitsPerPixel, bytesPerLine] = Array.from(
    { length: 11 },
    (_, i) => field(2 + i),
  );
  const [redMask, greenMask, blueMask] = [field(14), field(15), field(16)];
  const colours = field(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`unsupported XWD: format ${format}, ${bitsPerPixel} bits per pixel`);
  if (headerSize < HEADER_FIELDS * 4) throw new Error("damaged XWD header");
  const pixels = headerSize + colours * 12;
  const left = Math.max(0, x);
  const top = Math.max(0, y);
  const right = Math.min(imageWidth, x + width);
  const bottom = Math.min(imageHeight, y + height);
  const outWidth = Math.max(0, right - left);
  const outHeight = Math.max(0, bottom - top);
  const channel = (value, mask) => {
    const shift = 31 - Math.clz32(mask & -mask);
    return ((value & mask) >>> shift) & 0xff;
  };
  const rgb = Buffer.alloc(outWidth * outHeight * 3);
  for (let row = 0; row < outHeight; row += 1) {
    for (let column = 0; column < outWidth; column += 1) {
      const at = pixels + (top + row) * bytesPerLine + (left + column) * 4;
      const value = byteOrder === 0 ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at);
      const out = (row * outWidth + column) * 3;
      rgb[out] = channel(value, redMask);
      rgb[out + 1] = channel(value, greenMask);
      rgb[out + 2] = channel(value, blueMask);
    }
  }
  return { width: outWidth, height: outHeight, rgb };
}

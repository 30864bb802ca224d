// Pictures for a demo: PNG, GIF, BMP or JPEG turned into the 320x200 256-colour picture the
// player shows. An indexed picture of exactly that size keeps its pixels and palette as they
// are; any other is scaled or cropped into the 4:3 screen (the VGA shows 320x200 at 4:3, so a
// screen pixel is 1.2 times as tall as it is wide) and reduced to 256 colours by image-q.
import { decode as decodePng, hasPngSignature } from 'fast-png';
import { parseGIF, decompressFrames } from 'gifuct-js';
import { buildPaletteSync, applyPaletteSync, utils } from 'image-q';

export const WIDTH = 320;
export const HEIGHT = 200;

// An indexed picture: `pixels` 64,000 palette indices, `palette` 768 bytes of 8-bit red,
// green and blue.
function indexed(pixels, colours) {
  const palette = new Uint8Array(768);
  colours.slice(0, 256).forEach((c, i) => palette.set([c[0], c[1], c[2]], i * 3));
  return { pixels, palette };
}

// Unpacks rows of `depth`-bit indices (1, 2, 4 or 8), each row starting on a byte.
function unpackIndices(data, width, height, depth) {
  if (depth === 8) return Uint8Array.from(data.subarray(0, width * height));
  const out = new Uint8Array(width * height);
  const rowBytes = Math.ceil((width * depth) / 8);
  const mask = (1 << depth) - 1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const bit = x * depth;
      const byte = data[y * rowBytes + (bit >> 3)];
      out[y * width + x] = (byte >> (8 - depth - (bit & 7))) & mask;
    }
  }
  return out;
}

function indexedPng(bytes) {
  const png = decodePng(bytes);
  if (!png.palette || png.channels !== 1 || png.width !== WIDTH || png.height !== HEIGHT) return null;
  return indexed(unpackIndices(png.data, png.width, png.height, png.depth), png.palette);
}

function indexedGif(bytes) {
  const gif = parseGIF(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  if (gif.lsd.width !== WIDTH || gif.lsd.height !== HEIGHT) return null;
  const [frame] = decompressFrames(gif, false);
  if (!frame || frame.dims.width !== WIDTH || frame.dims.height !== HEIGHT ||
    frame.dims.left !== 0 || frame.dims.top !== 0 || frame.colorTable.length > 256) return null;
  return indexed(Uint8Array.from(frame.pixels), frame.colorTable);
}

// An uncompressed 8-bit (or 4- or 1-bit) BMP with its colour table.
function indexedBmp(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 54 || view.getUint16(0, true) !== 0x4d42) return null;
  const headerSize = view.getUint32(14, true);
  const width = view.getInt32(18, true);
  const rawHeight = view.getInt32(22, true);
  const depth = view.getUint16(28, true);
  const compression = view.getUint32(30, true);
  if (width !== WIDTH || Math.abs(rawHeight) !== HEIGHT || ![1, 4, 8].includes(depth) ||
    compression !== 0) return null;
  const used = view.getUint32(46, true) || (1 << depth);
  const tableAt = 14 + headerSize;
  const dataAt = view.getUint32(10, true);
  if (tableAt + used * 4 > bytes.length) return null;
  const colours = [];
  for (let i = 0; i < used; i++) {
    const at = tableAt + i * 4;
    colours.push([bytes[at + 2], bytes[at + 1], bytes[at]]);
  }
  const rowBytes = Math.ceil((width * depth) / 32) * 4;
  if (dataAt + rowBytes * HEIGHT > bytes.length) return null;
  const rows = new Uint8Array(Math.ceil((width * depth) / 8) * HEIGHT);
  const packed = Math.ceil((width * depth) / 8);
  for (let y = 0; y < HEIGHT; y++) {
    const from = dataAt + (rawHeight > 0 ? HEIGHT - 1 - y : y) * rowBytes;
    rows.set(bytes.subarray(from, from + packed), y * packed);
  }
  return indexed(unpackIndices(rows, width, HEIGHT, depth), colours);
}

// The picture as it is, when it is indexed and exactly 320x200; null otherwise.
export function takeIndexed(bytes) {
  try {
    if (hasPngSignature(bytes)) return indexedPng(bytes);
    const magic = String.fromCharCode(...bytes.subarray(0, 6));
    if (magic === 'GIF87a' || magic === 'GIF89a') return indexedGif(bytes);
    if (magic.startsWith('BM')) return indexedBmp(bytes);
  } catch (e) {
    return null;  // the browser's own decoder says what is wrong with it
  }
  return null;
}

// The ways a picture of another size goes into the 4:3 screen.
export const FITS = {
  crop: 'Crop to fill the screen',
  fit: 'Scale to fit, with black bars',
  stretch: 'Stretch to the screen',
};

// The source rectangle and the place in the 320x200 picture it is drawn to.
export function placement(width, height, fit) {
  if (fit === 'stretch') return { sx: 0, sy: 0, sw: width, sh: height, dx: 0, dy: 0, dw: WIDTH, dh: HEIGHT };
  // In screen units, 4 wide and 3 high.
  const scale = fit === 'crop' ? Math.max(4 / width, 3 / height) : Math.min(4 / width, 3 / height);
  if (fit === 'crop') {
    const sw = 4 / scale;
    const sh = 3 / scale;
    return { sx: (width - sw) / 2, sy: (height - sh) / 2, sw, sh, dx: 0, dy: 0, dw: WIDTH, dh: HEIGHT };
  }
  const dw = (width * scale * WIDTH) / 4;
  const dh = (height * scale * HEIGHT) / 3;
  return { sx: 0, sy: 0, sw: width, sh: height, dx: (WIDTH - dw) / 2, dy: (HEIGHT - dh) / 2, dw, dh };
}

// The picture drawn into 320x200 RGBA as `fit` says, with the browser's best smoothing.
export function scaled(bitmap, fit) {
  const canvas = document.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.fillStyle = '#000';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  const p = placement(bitmap.width, bitmap.height, fit);
  context.drawImage(bitmap, p.sx, p.sy, p.sw, p.sh, p.dx, p.dy, p.dw, p.dh);
  const rgba = context.getImageData(0, 0, WIDTH, HEIGHT).data;
  // The screen has no transparency: every pixel opaque, over black.
  for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  return rgba;
}

// 320x200 RGBA reduced to 256 colours: Wu's quantizer picks the palette, each pixel takes its
// nearest colour (or Floyd-Steinberg dithering spreads the error).
export function quantize(rgba, dither = false) {
  const points = utils.PointContainer.fromUint8Array(rgba, WIDTH, HEIGHT);
  const palette = buildPaletteSync([points], {
    colors: 256, paletteQuantization: 'wuquant', colorDistanceFormula: 'euclidean-bt709',
  });
  const out = applyPaletteSync(points, palette, {
    colorDistanceFormula: 'euclidean-bt709', imageQuantization: dither ? 'floyd-steinberg' : 'nearest',
  });
  const colours = palette.getPointContainer().getPointArray().map((p) => [p.r, p.g, p.b]);
  const index = new Map();
  colours.forEach((c, i) => {
    const key = (c[0] << 16) | (c[1] << 8) | c[2];
    if (!index.has(key)) index.set(key, i);
  });
  const mapped = out.toUint8Array();
  const pixels = new Uint8Array(WIDTH * HEIGHT);
  for (let i = 0; i < pixels.length; i++) {
    pixels[i] = index.get((mapped[i * 4] << 16) | (mapped[i * 4 + 1] << 8) | mapped[i * 4 + 2]) ?? 0;
  }
  return indexed(pixels, colours);
}

// An indexed picture as RGBA, for the previews.
export function toRgba({ pixels, palette }) {
  const rgba = new Uint8ClampedArray(WIDTH * HEIGHT * 4);
  for (let i = 0; i < pixels.length; i++) {
    rgba[i * 4] = palette[pixels[i] * 3];
    rgba[i * 4 + 1] = palette[pixels[i] * 3 + 1];
    rgba[i * 4 + 2] = palette[pixels[i] * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  return rgba;
}

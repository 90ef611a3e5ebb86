// What the window shows, judged from its pixels: WebDriver's screenshot of the page decoded, and checks that
// the rows of a pane were painted there. The page's DOM can be complete and current while nothing of it
// reaches the screen; only pixels tell.
import zlib from "node:zlib";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
/** Channels per pixel of each PNG colour type (grey, RGB, grey with alpha, RGBA). */
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function paeth(left, up, upLeft) {
  const estimate = left + up - upLeft;
  const toLeft = Math.abs(estimate - left);
  const toUp = Math.abs(estimate - up);
  const toUpLeft = Math.abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

/**
 * Decodes an 8-bit, non-interlaced PNG (grey, RGB, grey with alpha or RGBA) into
 * { width, height, rgba } with four bytes a pixel; any other PNG is refused with the reason.
 */
export function decodePng(buffer) {
  if (!buffer.subarray(0, 8).equals(SIGNATURE)) throw new Error("not a PNG image");
  let header = null;
  const data = [];
  for (let at = 8; at + 8 <= buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString("latin1", at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (header === null) throw new Error("a PNG image without its header");
  const channels = CHANNELS[header.colour];
  if (header.depth !== 8 || channels === undefined || header.interlace !== 0) {
    throw new Error(`a PNG image of depth ${header.depth}, colour type ${header.colour}, interlace ${header.interlace} is not read here`);
  }
  const { width, height } = header;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error("a PNG image shorter than its header says");
  const lines = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const source = y * (stride + 1) + 1;
    const line = y * stride;
    for (let x = 0; x < stride; x++) {
      const value = raw[source + x];
      const left = x >= channels ? lines[line + x - channels] : 0;
      const up = y > 0 ? lines[line - stride + x] : 0;
      const upLeft = x >= channels && y > 0 ? lines[line - stride + x - channels] : 0;
      let predicted;
      if (filter === 0) predicted = 0;
      else if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) predicted = paeth(left, up, upLeft);
      else throw new Error(`unknown PNG filter ${filter} on line ${y}`);
      lines[line + x] = (value + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let pixel = 0; pixel < width * height; pixel++) {
    const from = pixel * channels;
    const grey = channels <= 2;
    rgba[pixel * 4] = lines[from];
    rgba[pixel * 4 + 1] = grey ? lines[from] : lines[from + 1];
    rgba[pixel * 4 + 2] = grey ? lines[from] : lines[from + 2];
    rgba[pixel * 4 + 3] = channels === 2 ? lines[from + 1] : channels === 4 ? lines[from + 3] : 255;
  }
  return { width, height, rgba };
}

const luminance = (rgba, at) => 0.2126 * rgba[at] + 0.7152 * rgba[at + 1] + 0.0722 * rgba[at + 2];

/**
 * What a rectangle of the image holds: its most common colour (the background), that colour's luminance
 * (0-255), and its ink, the pixels whose luminance stands at least 48 apart from the background's (text,
 * icons, lines).
 */
export function regionInk(image, box) {
  const left = Math.max(0, Math.floor(box.x));
  const top = Math.max(0, Math.floor(box.y));
  const right = Math.min(image.width, Math.ceil(box.x + box.width));
  const bottom = Math.min(image.height, Math.ceil(box.y + box.height));
  const counts = new Map();
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      const at = (y * image.width + x) * 4;
      const key = image.rgba.readUInt32BE(at);
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  let background = 0;
  let most = -1;
  for (const [key, count] of counts) {
    if (count > most) [background, most] = [key, count];
  }
  const backgroundBytes = Buffer.alloc(4);
  backgroundBytes.writeUInt32BE(background >>> 0);
  const backgroundLuminance = luminance(backgroundBytes, 0);
  let ink = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      if (Math.abs(luminance(image.rgba, (y * image.width + x) * 4) - backgroundLuminance) >= 48) ink += 1;
    }
  }
  return { colours: counts.size, background: backgroundLuminance, ink };
}

/** How many colours the whole image holds, counted up to `enough`. */
export function distinctColours(image, enough = 64) {
  const seen = new Set();
  for (let at = 0; at < image.rgba.length && seen.size < enough; at += 4) seen.add(image.rgba.readUInt32BE(at));
  return seen.size;
}

/** A row with fewer ink pixels than this shows no name: a name of a few letters has hundreds. */
const ROW_INK = 40;

/**
 * Whether WebDriver's screenshot of the window shows the rows named `names` of the active pane (or of the
 * pane `pane`, a selector) painted: the window is not one uniform colour, and every row's rectangle holds
 * ink (its name and icon) against its background. Answers { painted, rows, detail }: each row's background
 * luminance and ink, and what failed.
 */
export async function screenshotShowsRows(browser, names, pane = "section[data-pane]:not(.pane--dimmed)") {
  const boxes = await browser.execute((paneSelector, wanted) => {
    const root = document.querySelector(paneSelector);
    return {
      viewport: innerWidth,
      rows: wanted.map((name) => {
        const row = root?.querySelector(`[data-file-view] [role=option][aria-label="${CSS.escape(name)}"]`);
        if (!row) return null;
        const box = row.getBoundingClientRect();
        return { x: box.left, y: box.top, width: box.width, height: box.height };
      }),
    };
  }, pane, names);
  const image = decodePng(Buffer.from(await browser.takeScreenshot(), "base64"));
  const scale = image.width / boxes.viewport;
  const colours = distinctColours(image);
  const rows = boxes.rows.map((box, index) => {
    if (box === null || box.width < 1 || box.height < 1) return { name: names[index], missing: true };
    const scaled = { x: box.x * scale, y: box.y * scale, width: box.width * scale, height: box.height * scale };
    return { name: names[index], ...regionInk(image, scaled) };
  });
  const problems = [];
  if (colours < 8) problems.push(`the window shows ${colours} colours only`);
  for (const row of rows) {
    if (row.missing) problems.push(`no row ${row.name} in the page`);
    else if (row.ink < ROW_INK) problems.push(`row ${row.name} shows ${row.ink} ink pixels`);
  }
  return { painted: problems.length === 0, rows, detail: problems.join("; ") };
}

/**
 * Waits until the window's screenshot shows the rows `names` painted (screenshotShowsRows) and `also(rows)`
 * holds for them; fails with `why` and what the last screenshot showed. Answers the rows.
 */
export async function waitRowsPainted(browser, names, why, { pane, also = () => true, timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await screenshotShowsRows(browser, names, pane);
    if (shown.painted && also(shown.rows)) return shown.rows;
    if (Date.now() > deadline) {
      throw new Error(`${why}: ${shown.detail || "the rows showed otherwise"}; rows: ${JSON.stringify(shown.rows)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// How a new name differs from the current one, in segments marked changed or not, and how a long name is
// cut into a head that may be elided and a tail that always shows.

export interface Segment {
  text: string;
  changed: boolean;
}

/** Above this many character pairs the middle parts are marked as a whole. */
export const MARK_PAIR_LIMIT = 40_000;

type Step = "same" | "add" | "del";

function pushSegment(segments: Segment[], text: string, changed: boolean) {
  if (text === "") return;
  const last = segments[segments.length - 1];
  if (last && last.changed === changed) last.text += text;
  else segments.push({ text, changed });
}

/** The segments of both names: deletions marked on the current side, additions on the new side. */
export function changeMarks(current: string, next: string): { current: Segment[]; next: Segment[] } {
  const a = Array.from(current);
  const b = Array.from(next);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (suffix < a.length - prefix && suffix < b.length - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix++;
  const middleA = a.slice(prefix, a.length - suffix);
  const middleB = b.slice(prefix, b.length - suffix);
  const head = a.slice(0, prefix).join("");
  const tail = a.slice(a.length - suffix).join("");
  const left: Segment[] = [];
  const right: Segment[] = [];
  pushSegment(left, head, false);
  pushSegment(right, head, false);

  const m = middleA.length;
  const n = middleB.length;
  if (m === 0 || n === 0 || m * n > MARK_PAIR_LIMIT) {
    pushSegment(left, middleA.join(""), true);
    pushSegment(right, middleB.join(""), true);
  } else {
    // lcs[i * (n + 1) + j]: the longest common subsequence of middleA[i..] and middleB[j..].
    const width = n + 1;
    const lcs = new Uint16Array((m + 1) * width);
    for (let i = m - 1; i >= 0; i--) {
      for (let j = n - 1; j >= 0; j--) {
        lcs[i * width + j] = middleA[i] === middleB[j] ? lcs[(i + 1) * width + j + 1] + 1 : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
      }
    }
    const runs: { step: Step; text: string }[] = [];
    const add = (step: Step, char: string) => {
      const last = runs[runs.length - 1];
      if (last && last.step === step) last.text += char;
      else runs.push({ step, text: char });
    };
    let i = 0;
    let j = 0;
    while (i < m || j < n) {
      if (i < m && j < n && middleA[i] === middleB[j]) {
        add("same", middleA[i++]);
        j++;
      } else if (j < n && (i >= m || lcs[i * width + j + 1] >= lcs[(i + 1) * width + j])) {
        add("add", middleB[j++]);
      } else {
        add("del", middleA[i++]);
      }
    }
    for (const run of runs) {
      if (run.step === "del") pushSegment(left, run.text, true);
      else if (run.step === "add") pushSegment(right, run.text, true);
      else {
        // Short matches between changes would split the marks into noise.
        const changed = Array.from(run.text).length < 3;
        pushSegment(left, run.text, changed);
        pushSegment(right, run.text, changed);
      }
    }
  }
  pushSegment(left, tail, false);
  pushSegment(right, tail, false);
  return { current: left, next: right };
}

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

/** The user-perceived characters of a text; code points where the platform cannot segment. */
export function graphemes(text: string): string[] {
  return segmenter ? Array.from(segmenter.segment(text), (part) => part.segment) : Array.from(text);
}

const WORD_BREAK = /[\s_.-]/u;

/** A name over 36 characters as a head (which may be elided) and a tail of about 18 that always shows. */
export function elide(name: string): { head: string; tail: string } | null {
  const chars = graphemes(name);
  if (chars.length <= 36) return null;
  let start = chars.length - 18;
  const last = Math.min(start + 8, chars.length - 4);
  for (let at = start; at <= last; at++) {
    if (at > 0 && WORD_BREAK.test(chars[at - 1]) && !WORD_BREAK.test(chars[at])) {
      start = at;
      break;
    }
  }
  return { head: chars.slice(0, start).join(""), tail: chars.slice(start).join("") };
}

// The HTML a document preview shows: parsed inertly with DOMParser (a detached element's innerHTML would
// run an <img onerror>), reduced to plain structure, and only then moved into the view.

const DROPPED = new Set([
  "script", "style", "iframe", "object", "embed", "link", "meta", "form", "input", "button", "textarea", "select", "svg",
  "math", "template", "noscript", "frame", "frameset",
]);
const KEPT = new Set([
  "p", "div", "section", "figure", "figcaption", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "b", "em", "i", "u", "s",
  "sub", "sup", "ul", "ol", "li", "table", "thead", "tbody", "tfoot", "tr", "td", "th", "caption", "img", "br",
  "blockquote", "pre", "code", "span", "hr",
]);
const PICTURE_SOURCE = /^data:image\/(png|jpeg|gif|webp|bmp);base64,[A-Za-z0-9+/=\s]*$/i;

function clean(element: Element): void {
  for (const child of [...element.children]) {
    const name = child.localName;
    if (DROPPED.has(name)) {
      child.remove();
      continue;
    }
    clean(child);
    if (name === "a") {
      const hasText = (child.textContent ?? "").trim() !== "";
      if (!hasText && child.querySelector("img") === null) {
        child.remove();
        continue;
      }
      const span = child.ownerDocument.createElement("span");
      span.className = "preview-doc__link";
      const target = child.getAttribute("href");
      if (target && !target.startsWith("#")) span.title = target;
      span.append(...child.childNodes);
      child.replaceWith(span);
      continue;
    }
    if (!KEPT.has(name)) {
      child.replaceWith(...child.childNodes);
      continue;
    }
    for (const attribute of [...child.attributes]) {
      const keep =
        ((name === "td" || name === "th") && (attribute.name === "colspan" || attribute.name === "rowspan") && /^\d{1,3}$/.test(attribute.value)) ||
        (name === "img" && attribute.name === "alt") ||
        (name === "img" && attribute.name === "src" && PICTURE_SOURCE.test(attribute.value));
      if (!keep) child.removeAttribute(attribute.name);
    }
    if (name === "img" && !child.hasAttribute("src")) child.remove();
  }
}

/** The cleaned body of an HTML text, as a detached document's body; its nodes are then moved into a view. */
export function sanitize(html: string): HTMLElement {
  const parsed = new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, "text/html");
  clean(parsed.body);
  return parsed.body;
}

/** Runs of non-space characters. */
export function wordCount(text: string): number {
  return text.match(/\S+/g)?.length ?? 0;
}

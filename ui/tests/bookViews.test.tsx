import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BookView, DocumentView, rangeEnd, readingTime, SheetView, SlideView } from "../src/preview/DocumentViews";
import type { BookPreview } from "../src/preview/epub";
import { sanitize } from "../src/preview/sanitize";

const shown = (node: React.ReactNode) => render(<MantineProvider>{node}</MantineProvider>);
afterEach(cleanup);

function book(sections: string[], extra: Partial<BookPreview> = {}): BookPreview {
  return {
    type: "book", title: "Almanac", author: "Rosa", language: "xx-unknown-code", cover: null, toc: [], start: 0, words: 476, pages: null,
    sections: sections.map((html) => sanitize(html)),
    ...extra,
  };
}

describe("the book view", () => {
  it.each([
    [0, "1 min"],
    [238 * 59, "59 min"],
    [238 * 60, "1 h"],
    [238 * 61, "1 h 1 min"],
  ])("reads %i words in %s", (words, text) => {
    expect(readingTime(words)).toBe(text);
  });

  it("renders sections until their HTML reaches 300,000 characters", () => {
    expect(rangeEnd([200_000, 150_000, 10, 300_000], 0)).toBe(2);
    expect(rangeEnd([200_000, 150_000, 10, 300_000], 2)).toBe(4);
  });

  it("shows eight contents entries until all are asked for, and the book's facts", () => {
    const toc = Array.from({ length: 10 }, (_, index) => ({ label: `Chapter ${index + 1}`, section: 0, depth: (index % 2) as 0 | 1 }));
    shown(<BookView preview={book(["<p>Only text</p>"], { toc })} />);
    const contents = screen.getByRole("navigation", { name: "Contents" });
    expect(contents.querySelectorAll("li")).toHaveLength(8);
    expect(contents.textContent).toContain("01Chapter 1");
    expect(screen.getByText("1 chapter · 2 min read")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show all 10" }));
    expect(contents.querySelectorAll("li")).toHaveLength(10);
    expect(screen.getByRole("button", { name: "Show less" })).toBeTruthy();
  });

  it("starts at its start section, goes on by chunks and back to the beginning", () => {
    const long = `<p>${"x".repeat(310_000)}</p>`;
    const { container } = shown(<BookView preview={book(["<p>Front</p>", long, long, "<p>End</p>"], { start: 1 })} />);
    expect([...container.querySelectorAll("[data-section]")].map((node) => node.getAttribute("data-section"))).toEqual(["1"]);
    fireEvent.click(screen.getByRole("button", { name: "Continue reading · 2 chapters left" }));
    expect([...container.querySelectorAll("[data-section]")].map((node) => node.getAttribute("data-section"))).toEqual(["1", "2"]);
    const scrolled = vi.fn(function (this: Element) {
      return this.getAttribute("data-section");
    });
    Element.prototype.scrollIntoView = scrolled;
    fireEvent.click(screen.getByRole("button", { name: "Start from the beginning" }));
    expect(container.querySelector("[data-section='0']")?.textContent).toBe("Front");
    expect(scrolled.mock.results.map((result) => result.value)).toEqual(["0"]);
  });

  it("says so for a book without text", () => {
    shown(<BookView preview={book([])} />);
    expect(screen.getByText("This book has no text")).toBeTruthy();
  });
});

describe("the slide view", () => {
  it("steps through the slides and notes when fewer were read than declared", () => {
    const slides = Array.from({ length: 500 }, (_, index) => [`Title ${index + 1}`, "Body"]);
    shown(<SlideView preview={{ type: "slides", slides, total: 600 }} />);
    expect(screen.getByText("Text preview · First 500 slides")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Previous slide" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Next slide" }));
    expect(screen.getByRole("article", { name: "Slide 2" }).textContent).toBe("Title 2Body");
  });

  it.each([
    [[], "This presentation has no slides"],
    [[[]], "This slide has no text"],
  ])("shows the empty state of %j", (slides, text) => {
    shown(<SlideView preview={{ type: "slides", slides, total: slides.length }} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("find in preview", () => {
  const seek = (text: string) => fireEvent.change(screen.getByRole("textbox", { name: "Find in preview" }), { target: { value: text } });

  it("marks every match in a document's text, counts them, and Escape clears the field", () => {
    const body = sanitize("<p>Beans and <b>bea</b>ns; BEANS again</p><p>no more</p>");
    const { container } = shown(<DocumentView preview={{ type: "document", body, words: 6, pages: null, textOnly: false }} />);
    seek("beans");
    expect(screen.getByText("2 matches")).toBeTruthy();
    expect([...container.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["Beans", "BEANS"]);
    seek("pumpkin");
    expect(screen.getByText("No matches")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "Find in preview" });
    fireEvent.keyDown(field, { key: "Escape" });
    expect((field as HTMLInputElement).value).toBe("");
    expect(container.querySelector("mark")).toBeNull();
  });

  it("turns to the first slide or sheet with matches when the shown one has none", () => {
    shown(<SlideView preview={{ type: "slides", slides: [["Intro"], ["Beans"], ["More beans", "beans"]], total: 3 }} />);
    seek("beans");
    expect(screen.getByRole("article", { name: "Slide 2" })).toBeTruthy();
    expect(screen.getByText("3 matches")).toBeTruthy();
    const sheets = [
      { name: "One", columns: ["A"], rows: [["x"]], truncated: false },
      { name: "Two", columns: ["A"], rows: [["pumpkin"]], truncated: false },
    ];
    const { container } = shown(<SheetView preview={{ type: "sheets", sheets, total: 2 }} />);
    fireEvent.change(container.querySelector("input[aria-label='Find in preview']")!, { target: { value: "PUMP" } });
    expect(container.textContent).toContain("2 / 2");
    expect(container.querySelector("td mark")?.textContent).toBe("pump");
  });
});

import { it } from "node:test";
import { launch, pause } from "./harness.mjs";
it("probe", async (t) => {
  const run = await launch(t, { settings: { split: true, theme: "dark", palette: "fjord" } });
  const { browser } = run;
  await browser.$("button[aria-label='Main menu']").click();
  await pause(1000);
  console.log(await browser.execute(() => [...document.querySelectorAll("[role=menu] *[role]")].map((n) => `${n.tagName} ${n.getAttribute("role")} ${n.getAttribute("aria-checked")} ${n.textContent.slice(0, 20)}`).join("\n")));
});

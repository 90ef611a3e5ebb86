// The worker that orders large listings for the page (`OrderService`). Its first message names the
// interface's locale, so it orders names in the page's own collation.

import { OrderService, type OrderRequest } from "./orderService";

let service: OrderService | null = null;

self.onmessage = (event: MessageEvent<OrderRequest | { kind: "locale"; locale: string }>) => {
  const request = event.data;
  if (request.kind === "locale") {
    service = new OrderService(request.locale);
    return;
  }
  service ??= new OrderService();
  const answer = service.handle(request);
  if (answer) {
    const transfer = answer.order ? [answer.order.buffer] : [];
    (self as unknown as Worker).postMessage(answer, transfer);
  }
};

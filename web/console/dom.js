// Building elements. Text always goes in as text (names and texts come from devices), never
// as markup; the page's policy forbids inline style, so looks are classes only.

// el("td", {class: "num", text: "3", attrs: {"data-label": "AVLO"}, on: {click: f}}, ...kids)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  if (props.class) node.className = props.class;
  if (props.text !== undefined && props.text !== null) node.textContent = String(props.text);
  for (const [name, value] of Object.entries(props.attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const [name, handler] of Object.entries(props.on || {})) node.addEventListener(name, handler);
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

// Sets a text only when it changed, so that screen readers and selections are left alone.
export function setText(node, text) {
  const value = text === null || text === undefined ? "" : String(text);
  if (node.textContent !== value) node.textContent = value;
}

export function icon(src, alt = "") {
  return el("img", { class: "icon", attrs: { src, alt, width: 16, height: 16 } });
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

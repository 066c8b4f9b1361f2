// The Report a problem panel of the Installation view.

/** Wires the panel and draws it once; returns its handle {render}. Sends no command. */
export function setupDiagnostics() {
  function render() {}
  render();
  return { render };
}

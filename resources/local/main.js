const { invoke } = window.__KORVEL__.korvel;

window.addEventListener("DOMContentLoaded", () => {
  console.log("DOM fully loaded and parsed", invoke);
});

// Language hint and colour theme before the first paint.
(function () {
  var codes = ["en", "de", "fr", "it", "es", "pl", "nl", "ro"];
  try {
    var l = localStorage.getItem("vorlane-locale");
    if (l && codes.indexOf(l) >= 0) document.documentElement.lang = l;
  } catch (e) {}
  var theme = null;
  try {
    theme = localStorage.getItem("vorlane-theme");
  } catch (e) {}
  if (theme !== "vorlane-light" && theme !== "vorlane-dark") {
    theme = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches
      ? "vorlane-dark" : "vorlane-light";
  }
  document.documentElement.setAttribute("data-theme", theme);
})();

/*
 * Serves the sign-in page from one fixed HTML template held in the binary and filled per request
 * by plain text substitution. renderLoginPage copies the template and replaces its two markers,
 * the version placeholder and an HTML comment standing where an error box goes. The page itself
 * posts the username and password fields to /login, keeps the chosen colour theme in the browser's
 * local storage, and has an inline script that toggles the password field between hidden and
 * shown.
 */
#include "api/login_page.h"

namespace korvex {
namespace {

// The theme is applied before the page is drawn, so a dark-theme user never sees a white flash.
constexpr std::string_view kLoginPageHTML = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Korvex — Вход</title>
<link rel="preconnect" href="https://fonts.googleapis.com">
<link href="https://fonts.googleapis.com/css2?family=Roboto:wght@400;500;700&family=JetBrains+Mono:wght@400;600&display=swap" rel="stylesheet">
<script>
(function () {
  var t = localStorage.getItem("korvex-theme");
  if (t === "dark" || t === "light") document.documentElement.setAttribute("data-theme", t);
})();
</script>
<style>
:root { --bg: #f4f6fb; --card: #ffffff; --text: #1d2433; --muted: #6b7489; --accent: #3056d3; --border: #dde2ee; --err-bg: #fdecec; --err: #b42318; }
[data-theme="dark"] { --bg: #11141c; --card: #1a1f2b; --text: #e6e9f2; --muted: #97a0b5; --accent: #6d8cff; --border: #2b3242; --err-bg: #3a1d1d; --err: #ff8a80; }
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; background: var(--bg); color: var(--text); font-family: Roboto, system-ui, sans-serif; }
.card { width: 360px; padding: 32px; background: var(--card); border: 1px solid var(--border); border-radius: 14px; box-shadow: 0 10px 30px rgba(0,0,0,.08); }
.brand { font-family: "JetBrains Mono", monospace; font-weight: 600; font-size: 22px; }
.sub { color: var(--muted); font-size: 13px; margin-bottom: 20px; }
h1 { font-size: 20px; margin: 0 0 6px; }
p { color: var(--muted); margin: 0 0 18px; font-size: 14px; }
label { display: block; font-size: 13px; margin: 12px 0 6px; }
input { width: 100%; padding: 10px 12px; border: 1px solid var(--border); border-radius: 8px; background: transparent; color: var(--text); font-size: 14px; }
.pw { position: relative; }
.pw button { position: absolute; right: 6px; top: 5px; border: 0; background: none; cursor: pointer; font-size: 16px; }
.submit { width: 100%; margin-top: 20px; padding: 11px; border: 0; border-radius: 8px; background: var(--accent); color: #fff; font-size: 15px; cursor: pointer; }
.error { background: var(--err-bg); color: var(--err); padding: 10px 12px; border-radius: 8px; font-size: 14px; margin-bottom: 10px; }
.theme { position: fixed; top: 16px; right: 16px; border: 1px solid var(--border); background: var(--card); border-radius: 8px; padding: 6px 10px; cursor: pointer; }
</style>
</head>
<body>
<button class="theme" id="theme" type="button" title="Тема">🌙</button>
<div class="card">
  <div class="brand">Korvex</div>
  <div class="sub">Database Explorer · v{{VERSION}}</div>
  <h1>Добро пожаловать</h1>
  <p>Введите учётные данные для доступа к базам</p>
  <!--ERROR-->
  <form method="POST" action="/login">
    <label for="username">Логин</label>
    <input id="username" type="text" name="username" placeholder="оставьте пустым в single-password режиме" autocomplete="username">
    <label for="password">Пароль</label>
    <div class="pw">
      <input id="password" type="password" name="password" autofocus autocomplete="current-password">
      <button type="button" id="reveal" title="Показать пароль">👁</button>
    </div>
    <button class="submit" type="submit">Войти →</button>
  </form>
</div>
<script>
(function () {
  var root = document.documentElement, btn = document.getElementById("theme");
  function draw() { btn.textContent = root.getAttribute("data-theme") === "dark" ? "☀️" : "🌙"; }
  btn.addEventListener("click", function () {
    var next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
    root.setAttribute("data-theme", next);
    localStorage.setItem("korvex-theme", next);
    draw();
  });
  draw();
  var pw = document.getElementById("password");
  document.getElementById("reveal").addEventListener("click", function () {
    pw.type = pw.type === "password" ? "text" : "password";
  });
})();
</script>
</body>
</html>
)HTML";

// Replaces only the first occurrence of the marker; when the marker is absent the text is left
// unchanged rather than failing, so a template without it renders as is.
void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
  if (size_t at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string renderLoginPage(std::string_view version, std::string_view errorHTML) {
  // Each call works on a fresh copy, so the constant template keeps both markers for the next
  // request.
  std::string page(kLoginPageHTML);
  // The version goes in before the error, so an error text that happens to contain the version
  // placeholder is not filled in, while the error marker further down is still found in its place.
  replaceFirst(page, "{{VERSION}}", version);
  // The error HTML is inserted exactly as given, so the caller supplies finished markup such as
  // the error box; with no error the marker stays as an HTML comment, which the browser does not
  // display.
  if (!errorHTML.empty()) replaceFirst(page, "<!--ERROR-->", errorHTML);
  return page;
}

}  // namespace korvex

#!/usr/bin/python3
"""Drives the installed holdmere from outside, as a user would: it finds the
controls through the desktop accessibility bus (the names a screen reader
reads), moves the pointer and types with xdotool, reads the clipboard with
xclip, and writes a screenshot of the whole X screen after each step. Run inside Xvfb and a private D-Bus
session (run_e2e.sh sets both up).

Arguments: holdmere executable, HOME for the app, screenshot folder, relay
log file (the test relay's output), relay base address; the test daemon's
address, output file and pending request come in GORV_E2E_DAEMON_* (run_e2e.sh
sets them)."""

import base64
import ctypes
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import time
import urllib.parse

import pyatspi

EXE, HOME, SHOTS, RELAY_LOG, RELAY_URL = sys.argv[1:6]
# Safety limits only: every wait ends as soon as its condition holds.
STEP_LIMIT_S = 60
EMAIL = "e2e@example.com"
MASTER = "Correct-Horse-Battery-9"


class Failure(Exception):
    pass


def log(msg):
    print(f"e2e: {msg}", flush=True)


def wait_for(what, predicate, limit=STEP_LIMIT_S):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"gave up waiting for {what}")


_shot = 0


def screenshot(step):
    global _shot
    _shot += 1
    path = os.path.join(SHOTS, f"{_shot:02d}_{step}.png")
    subprocess.run(["import", "-window", "root", path], check=True)
    log(f"screenshot {path}")


def app_root():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "Holdmere":
            return a
    return None


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(name=None, roles=None, prefix=None, suffix=None):
    """Every showing control whose accessible name matches, in tree order."""
    root = app_root()
    out = []
    if root is None:
        return out
    stack = [root]
    while stack:
        acc = stack.pop(0)
        try:
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
        except Exception:
            children = []
        stack = [c for c in children if c is not None] + stack
        try:
            n = acc.name or ""
            role = acc.getRoleName()
        except Exception:
            continue
        if name is not None and n != name:
            continue
        if prefix is not None and not n.startswith(prefix):
            continue
        if suffix is not None and not n.endswith(suffix):
            continue
        if roles is not None and role not in roles:
            continue
        if showing(acc):
            out.append(acc)
    return out


def find(name, roles=None):
    found = find_all(name=name, roles=roles)
    return found[0] if found else None


def centre(acc):
    ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def frame_extents():
    frame = find_all(name="Holdmere", roles=("frame",))[0]
    return frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def scroll_into_view(acc):
    """Turns the mouse wheel over the window until the control is inside it
    (a form taller than the window scrolls)."""
    for _ in range(40):
        f = frame_extents()
        x, y = centre(acc)
        if f.y + 8 <= y <= f.y + f.height - 8:
            return x, y
        xdotool("mousemove", f.x + f.width // 2, f.y + f.height // 2)
        xdotool("click", 5 if y > f.y + f.height - 8 else 4)
        time.sleep(0.05)
    raise Failure("could not scroll a control into the window")


def click(name, roles=None):
    acc = wait_for(f"'{name}'", lambda: find(name, roles))
    wait_for(f"'{name}' enabled", lambda: acc.getState().contains(pyatspi.STATE_ENABLED))
    x, y = scroll_into_view(acc)
    xdotool("mousemove", x, y)
    xdotool("click", 1)
    return acc


def type_into(name, text):
    acc = click(name, roles=("text", "password text", "entry"))
    wait_for(f"focus in '{name}'", lambda: acc.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("key", "ctrl+a")
    xdotool("key", "BackSpace")
    xdotool("type", "--delay", 15, text)


def close_window():
    """WM_DELETE_WINDOW to the main window, as a window manager's close
    button sends it (Xvfb runs without a window manager)."""
    wid = int(subprocess.run(["xdotool", "search", "--name", "^Holdmere$"], check=True,
                             capture_output=True, text=True).stdout.split()[0])
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = protocols
    ev.xclient.format = 32
    ev.xclient.data[0] = delete
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def relay_lines(kind):
    with open(RELAY_LOG, encoding="utf-8") as f:
        return [line.split() for line in f if line.startswith(kind + " ")]


def start_app(home):
    env = dict(os.environ, HOME=home, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("QT_QPA_PLATFORM", None)
    proc = subprocess.Popen([EXE], env=env)
    wait_for("the Holdmere window on the accessibility bus", app_root)
    return proc


def quit_app(proc, step):
    close_window()
    try:
        code = proc.wait(timeout=STEP_LIMIT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure(f"{step}: the program did not end after its window was closed")
    if code != 0:
        raise Failure(f"{step}: the program ended with {code}")
    log(f"{step}: closed the window, the program ended with 0")


def shell_shown():
    return find("锁定保险库", roles=("push button",))


def unlock_screen_shown():
    return find("解锁保险库", roles=("push button",))


def setup_screen_shown():
    return find("注册新账号") is not None


def check_window():
    frame = wait_for("the main window", lambda: find_all(name="Holdmere", roles=("frame",)))[0]
    ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if (ext.width, ext.height) != (1180, 760):
        raise Failure(f"main window is {ext.width}x{ext.height}, not 1180x760")


def local_vault_flow():
    proc = start_app(os.path.join(HOME, "local"))
    check_window()
    screenshot("started")
    wait_for("the set-up screen", setup_screen_shown)
    # Local-only vault: the cloud switch off, e-mail and the password twice.
    click("启用云端零知识同步注册（推荐）")
    wait_for("the local-vault submit", lambda: find("创建本地保险库", roles=("push button",)))
    type_into("账户邮箱", EMAIL)
    type_into("主密码 (Master Password)", MASTER)
    type_into("确认主密码", MASTER)
    screenshot("local_vault_form")
    click("创建本地保险库", roles=("push button",))
    wait_for("the home shell", shell_shown)
    # The new SecretKey: shown once by the vault page until dismissed.
    key = wait_for("the new SecretKey on screen", new_secret_key)
    screenshot("local_vault_created")

    click("锁定保险库", roles=("push button",))
    wait_for("the unlock screen", unlock_screen_shown)
    screenshot("locked")

    type_into("主密码 (Master Password)", MASTER)
    # No secret service runs here: the key is typed, not taken from a store.
    if find("更换", roles=("push button",)):
        click("更换", roles=("push button",))
    type_into("SecretKey (GR1-...)", key)
    screenshot("unlock_form")
    click("解锁保险库", roles=("push button",))
    wait_for("the home shell after unlocking", shell_shown)
    screenshot("unlocked")
    vault_list_flow()
    authenticator_flow()
    new_login_flow()
    edit_keeps_unshown_keys_flow()
    migration_import_flow()
    approvals_flow()
    quit_app(proc, "quit after unlocking")


def listed_titles():
    """The titles of the vault list's rows, in order (a row's accessible name
    is its title followed by " · " and its details)."""
    lst = find("凭证列表")
    if lst is None:
        return None
    try:
        rows = [lst.getChildAtIndex(i) for i in range(lst.childCount)]
        return [r.name.split(" · ")[0] for r in rows if r is not None and r.getRoleName() == "list item"]
    except Exception:
        return None


def titles_are(want):
    return lambda: (lambda t: t if t is not None and sorted(t) == sorted(want) else None)(listed_titles())


DEMO_TITLES = ["GitHub Enterprise", "OpenAI Dev Sandbox", "Pemla Global Dev Env", "Stripe Live Production"]


def vault_list_flow():
    # The empty vault offers the demo credentials; four rows come in.
    click("一键导入 4 条演示凭证", roles=("push button",))
    wait_for("the four demo items in the list", titles_are(DEMO_TITLES))
    screenshot("demo_items")
    # A search narrows the list to the one match.
    type_into("搜索名称、仓库、主机域名或环境变量...", "stripe")
    wait_for("the list narrowed to the search", titles_are(["Stripe Live Production"]))
    screenshot("searched")


def totp(secret_b32, step):
    """The six-digit SHA-1 one-time code of a 30-second step, computed here
    independently of the program."""
    key = base64.b32decode(secret_b32.upper() + "=" * (-len(secret_b32) % 8))
    mac = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 1_000_000
    return f"{value:06d}"


def acceptable_codes(secret_b32):
    """The code of the current step and of the steps either side (the
    program may have read the clock just before or after this script)."""
    now = int(time.time()) // 30
    return {totp(secret_b32, now + d) for d in (-1, 0, 1)}


DEMO_TOTP_SECRET = "QRTMZ7KWNA4LVCYD"


def authenticator_flow():
    # The demo login carries a one-time code; the 2FA page shows it. The
    # code label keeps the digits out of its accessible name, so they are
    # taken as a user would: a click on the card copies the code.
    click("2FA")
    wait_for("the demo login's card on the 2FA page", lambda: find("GitHub Enterprise"))
    screenshot("authenticator")
    click("GitHub Enterprise")
    code = wait_for("the code on the clipboard",
                    lambda: (lambda t: t if len(t) == 6 and t.isdigit() else None)(clipboard().replace(" ", "")),
                    limit=10)
    want = acceptable_codes(DEMO_TOTP_SECRET)
    if code not in want:
        raise Failure(f"the 2FA page shows {code}, not one of {sorted(want)}")
    log(f"the 2FA page shows the expected code {code}")


NEW_LOGIN = "E2E Mail Login"
RENAMED_LOGIN = "E2E Mail Login Renamed"
NEW_TOTP_SECRET = "JBSWY3DPEHPK3PXP"
EMPTY_LIST = "当前筛选下暂无加密凭证"
SEARCH = "搜索名称、仓库、主机域名或环境变量..."


def listed_row(title):
    lst = find("凭证列表")
    if lst is None:
        return None
    try:
        for i in range(lst.childCount):
            r = lst.getChildAtIndex(i)
            if r is not None and r.name.split(" · ")[0] == title:
                return r
    except Exception:
        return None
    return None


def find_containing(text, roles=None):
    """The first showing control whose accessible name contains the text (a
    multi-line label's name is all of its lines)."""
    for acc in find_all(roles=roles):
        try:
            if text in (acc.name or ""):
                return acc
        except Exception:
            continue
    return None


def click_at(acc):
    x, y = scroll_into_view(acc)
    xdotool("mousemove", x, y)
    xdotool("click", 1)


def open_listed(title, query=None):
    """Narrows the vault list to the query (the title by default) and opens
    the title's row."""
    type_into(SEARCH, query or title)
    row = wait_for(f"'{title}' in the list", lambda: listed_row(title))
    click_at(row)
    wait_for(f"the detail of '{title}'", lambda: find(title, roles=("label",)) and find("编辑", roles=("push button",)))


def save_sheet(field_gone):
    """Presses the sheet's save button and waits for the sheet to close. The
    button sits below the sheet's scrolled fold; it is pressed through its
    accessible action rather than by a pointer that would land outside the
    sheet."""
    save = wait_for("the save button", lambda: find("加密保存", roles=("push button",)))
    save.queryAction().doAction(0)
    wait_for("the sheet to close", lambda: find(field_gone) is None)


def copied_totp(secret_b32, what):
    """Presses the open login's copy button and returns its code once the
    clipboard holds one this script computes for the secret too."""
    click("复制 TOTP", roles=("push button",))
    want = acceptable_codes(secret_b32)
    try:
        return wait_for(f"{what}'s code on the clipboard",
                        lambda: (lambda t: t if t in want else None)(clipboard().replace(" ", "")), limit=10)
    except Failure:
        raise Failure(f"{what} shows '{clipboard()}', not one of {sorted(want)}")


def edit_title(old, new):
    click("编辑", roles=("push button",))
    wait_for("the edit sheet", lambda: find("编辑加密凭证"))
    type_into("名称 / 标题", new)
    screenshot("edit_form")
    save_sheet("编辑加密凭证")
    wait_for(f"the detail titled '{new}'", lambda: find(new, roles=("label",)) and find(old, roles=("label",)) is None)


def new_login_flow():
    # A login with a one-time secret, added through the sheet, opened, its
    # code checked against this script's own, renamed, then deleted.
    click("凭证库")
    wait_for("the vault page", lambda: find("凭证列表"))
    click("新增", roles=("push button",))
    wait_for("the add sheet", lambda: find("名称 / 标题"))
    # The sheet's kind chip, not the vault page's filter of the same name
    # behind it: the sheet comes later in the tree.
    chip = wait_for("the sheet's login kind",
                    lambda: (lambda f: f[-1] if len(f) >= 2 else None)(find_all(name="网页登录")))
    click_at(chip)
    wait_for("the login fields", lambda: find("用户名 / 邮箱"))
    type_into("名称 / 标题", NEW_LOGIN)
    type_into("用户名 / 邮箱", "e2e-user")
    type_into("密码", "Login-Password-42")
    type_into("TOTP 密钥或 otpauth:// (可选)", NEW_TOTP_SECRET)
    screenshot("new_login_form")
    save_sheet("TOTP 密钥或 otpauth:// (可选)")
    open_listed(NEW_LOGIN)
    wait_for("the new login's one-time code", lambda: find("复制 TOTP", roles=("push button",)))
    screenshot("new_login_opened")
    code = copied_totp(NEW_TOTP_SECRET, "the new login")
    log(f"the new login shows the expected code {code}")

    # The edit writes the new title and keeps the secret the form holds.
    edit_title(NEW_LOGIN, RENAMED_LOGIN)
    wait_for("the renamed login in the list", lambda: listed_row(RENAMED_LOGIN))
    code = copied_totp(NEW_TOTP_SECRET, "the renamed login")
    log(f"the renamed login still shows the expected code {code}")
    screenshot("new_login_renamed")

    click("删除条目")
    wait_for("the delete question", lambda: find("删除加密条目？"))
    click("删除", roles=("push button",))
    # The narrowed list is empty now, or shows other matches without it.
    wait_for("the renamed login gone from the list",
             lambda: find(EMPTY_LIST) or (find("凭证列表") and listed_row(RENAMED_LOGIN) is None))
    screenshot("new_login_deleted")


RULES_BEFORE_EDIT = "策略规则数: 2"


def edit_keeps_unshown_keys_flow():
    # The demo payment key has two policy rules; the sheet shows only the
    # first rule's action. A rename must leave both rules stored. The search
    # matches the new title too, so the item stays selected after the save.
    open_listed("Stripe Live Production", "Stripe Live")
    wait_for("the payment key's rule count", lambda: find_containing(RULES_BEFORE_EDIT, roles=("label",)))
    edit_title("Stripe Live Production", "Stripe Live Renamed")
    if find_containing(RULES_BEFORE_EDIT, roles=("label",)) is None:
        shown = find_containing("策略规则数", roles=("label",))
        raise Failure(f"after the edit the detail shows '{shown.name if shown else None}', "
                      f"not '{RULES_BEFORE_EDIT}'")
    screenshot("payment_key_renamed")
    log("the renamed payment key keeps both policy rules")


# Two accounts of an authenticator's export: issuer, account, raw secret.
MIGRATED = [("Acme Cloud", "alice@example.com", b"e2e-first-secret-20b"),
            ("Beta Bank", "bob@example.com", b"e2e-second-secret!!")]


def protobuf_field(number, value):
    """One protobuf field: bytes and text length-delimited, ints varint."""
    def varint(n):
        out = bytearray()
        while True:
            byte = n & 0x7F
            n >>= 7
            out.append(byte | (0x80 if n else 0))
            if not n:
                return bytes(out)
    if isinstance(value, int):
        return varint(number << 3) + varint(value)
    data = value.encode() if isinstance(value, str) else value
    return varint(number << 3 | 2) + varint(len(data)) + data


def migration_link(accounts):
    """An authenticator export link (otpauth-migration://) of the accounts,
    every one TOTP, SHA-1, six digits."""
    payload = b"".join(
        protobuf_field(1, protobuf_field(1, secret) + protobuf_field(2, account) + protobuf_field(3, issuer) +
                       protobuf_field(4, 1) + protobuf_field(5, 1) + protobuf_field(6, 2))
        for issuer, account, secret in accounts)
    payload += protobuf_field(2, 1) + protobuf_field(3, 1) + protobuf_field(4, 0)
    data = base64.b64encode(payload).decode()
    return "otpauth-migration://offline?data=" + urllib.parse.quote(data, safe="")


def qr_png(text, path):
    subprocess.run(["qrencode", "-o", path, "-s", "8", "-m", "4", text], check=True)
    return path


def card_code(title, secret_b32):
    """Clicks the 2FA page's card (a click copies its code) and returns the
    code once it is one this script computes for the secret too."""
    click(title)
    want = acceptable_codes(secret_b32)
    try:
        return wait_for(f"the code of '{title}' on the clipboard",
                        lambda: (lambda t: t if t in want else None)(clipboard().replace(" ", "")), limit=10)
    except Failure:
        raise Failure(f"the card '{title}' gives '{clipboard()}', not one of {sorted(want)}")


def migration_import_flow():
    # A QR image of an export with two accounts, imported through the 2FA
    # page's scanner and the file dialog; both cards show this script's codes.
    image = qr_png(migration_link(MIGRATED), os.path.join(HOME, "migration-export.png"))
    click("2FA")
    click("扫码导入 2FA", roles=("push button",))
    click("从图片识别二维码", roles=("push button",))
    name_field = wait_for("the file dialog's name field", file_name_field)
    click_at(name_field)
    wait_for("focus in the file name field", lambda: name_field.getState().contains(pyatspi.STATE_FOCUSED))
    xdotool("type", "--delay", 15, image)
    wait_for("the image's path in the file name field", lambda: text_of(name_field) == image, limit=10)
    screenshot("migration_file_dialog")
    xdotool("key", "Return")
    titles = [f"{issuer} ({account})" for issuer, account, _ in MIGRATED]
    wait_for("both imported cards on the 2FA page", lambda: all(find(t) for t in titles))
    screenshot("migration_imported")
    for (_, _, secret), title in zip(MIGRATED, titles):
        code = card_code(title, base64.b32encode(secret).decode().rstrip("="))
        log(f"the imported card '{title}' shows the expected code {code}")


def text_of(acc):
    try:
        return acc.queryText().getText(0, -1)
    except Exception:
        return None


def file_name_field():
    """The name field of Qt's own file dialog."""
    for acc in find_all(roles=("text", "entry", "combo box")):
        if (acc.name or "").lower().startswith("file name"):
            return acc
    return None


# The test daemon run_e2e.sh starts: its address, its output, and the id and
# item title of the one request it holds.
DAEMON_URL = os.environ.get("GORV_E2E_DAEMON_URL", "")
DAEMON_LOG = os.environ.get("GORV_E2E_DAEMON_LOG", "")
DAEMON_REQUEST = os.environ.get("GORV_E2E_DAEMON_REQUEST", "")
DAEMON_ITEM = os.environ.get("GORV_E2E_DAEMON_ITEM", "")
APPROVE = "批准 5 分钟租约"


def daemon_lines(kind):
    with open(DAEMON_LOG, encoding="utf-8") as f:
        return [line.split() for line in f if line.startswith(kind + " ")]


def approvals_flow():
    # The approvals page pointed at the test daemon shows its one pending
    # request; the approval reaches the daemon under that request's id.
    if not (DAEMON_URL and DAEMON_LOG and DAEMON_REQUEST):
        raise Failure("no test daemon (run_e2e.sh starts one when GORV_E2E_TEST_DAEMON names it)")
    click("Agent 审批")
    type_into("Daemon URL（手机远程审批可填 Mac 局域网 IP:4789）", DAEMON_URL)
    click("应用", roles=("push button",))
    wait_for("the daemon online", lambda: find("holdmered 守护进程在线"))
    wait_for("the pending request's card",
             lambda: find_containing("请求使用 " + DAEMON_ITEM) and find(APPROVE, roles=("push button",)))
    screenshot("approval_pending")
    click(APPROVE, roles=("push button",))
    decision = wait_for("the approval on the daemon",
                        lambda: next((l for l in daemon_lines("decision") if l[1] == DAEMON_REQUEST), None))
    if decision[2] != "approve":
        raise Failure(f"the daemon received '{decision[2]}' for {DAEMON_REQUEST}, not 'approve'")
    others = [l for l in daemon_lines("decision") if l[1] != DAEMON_REQUEST]
    if others:
        raise Failure(f"the daemon received decisions for other requests: {others}")
    log(f"the daemon received the approval of {DAEMON_REQUEST} (lease {decision[3]} s, {decision[4]} uses)")
    # The card stays, disabled, while the pointer is over the list; off the
    # list it goes, as the daemon no longer holds the request.
    f = frame_extents()
    xdotool("mousemove", f.x + 40, f.y + f.height - 40)
    wait_for("the approved card gone", lambda: find(APPROVE, roles=("push button",)) is None)
    screenshot("approval_done")


def clipboard():
    try:
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              timeout=5).stdout.strip()
    except Exception:
        return ""


def new_secret_key():
    """The key of the vault page's backup banner, taken as a user would: its
    copy button puts it on the clipboard (the label keeps it out of the
    accessible name)."""
    if find("复制密钥", roles=("push button",)) is None:
        return None
    click("复制密钥", roles=("push button",))
    return wait_for("the SecretKey on the clipboard",
                    lambda: (lambda t: t if t.startswith("GR1-") else None)(clipboard()), limit=10)


def relay_flow():
    proc = start_app(os.path.join(HOME, "relay"))
    wait_for("the set-up screen", setup_screen_shown)
    type_into("同步服务地址 (Relay URL)", RELAY_URL)
    type_into("账户邮箱", EMAIL)
    click("获取验证码", roles=("push button",))
    code = wait_for("a code from the test relay",
                    lambda: next((l[3] for l in relay_lines("code") if l[1] == EMAIL), None))
    log(f"the relay sent code {code}")
    # The six cells take the digits in turn.
    cells = wait_for("the first code cell", lambda: find_all(roles=("text", "entry"), suffix=" 1/6"))
    x, y = scroll_into_view(cells[0])
    xdotool("mousemove", x, y)
    xdotool("click", 1)
    xdotool("type", "--delay", 30, code)
    type_into("主密码 (Master Password)", MASTER)
    type_into("确认主密码", MASTER)
    screenshot("register_form")
    click("验证并注册保险库", roles=("push button",))
    wait_for("the home shell after registering", shell_shown)
    wait_for("the account on the relay", lambda: any(l[1] == EMAIL for l in relay_lines("register")))
    screenshot("registered")
    quit_app(proc, "quit after registering")


def run_flows(*flows):
    """Runs the flows in turn; on the first failure, a screenshot of the
    screen as it was and the reason. Answers the exit status."""
    os.makedirs(SHOTS, exist_ok=True)
    try:
        for flow in flows:
            flow()
    except Failure as e:
        try:
            screenshot("failure")
        except Exception:
            pass
        log(f"FAILED: {e}")
        return 1
    log("passed")
    return 0


def main():
    return run_flows(local_vault_flow, relay_flow)


if __name__ == "__main__":
    sys.exit(main())

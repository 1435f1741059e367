#!/usr/bin/python3
"""Drives several installed holdmere devices against one test relay, one
program at a time (each with a HOME of its own, so each is its own device):
an account registered on the first device is paired onto a second by the
link the first shows, its master password is changed (a device joining
after it logs in with the new one, and the first opens with it), a direct
share goes to a second account, a Bitwarden export is imported and the audit chain is
verified. The controls are found and worked the way drive.py does it.

Arguments: as for drive.py (holdmere executable, a folder for the HOMEs,
screenshot folder, relay log file, relay base address)."""

import json
import os
import sys

import drive
from drive import Failure, click, find, find_all, log, screenshot, type_into, wait_for

OWNER = drive.EMAIL
TEAMMATE = "teammate@example.com"
NEW_MASTER = "Rotated-Lantern-Harbor-47"
DEMO_REPO = "github.com/brenso/pemla-global"
# The demo items bound to the demo repository: what a share of it carries.
DEMO_REPO_TITLES = ["OpenAI Dev Sandbox", "Pemla Global Dev Env", "Stripe Live Production"]
BITWARDEN_TITLES = ["Grafana Cloud Admin", "Deploy Runbook"]


def home(name):
    return os.path.join(drive.HOME, name)


def enter_code(email):
    code = wait_for(f"a code for {email} from the test relay",
                    lambda: next((l[3] for l in drive.relay_lines("code") if l[1] == email), None))
    cells = wait_for("the first code cell", lambda: find_all(roles=("text", "entry"), suffix=" 1/6"))
    x, y = drive.scroll_into_view(cells[0])
    drive.xdotool("mousemove", x, y)
    drive.xdotool("click", 1)
    drive.xdotool("type", "--delay", 30, code)


def register_on_relay(name, email):
    """A new account on the relay from a fresh device; returns the running
    program and the account's SecretKey (shown once after registering)."""
    proc = drive.start_app(home(name))
    wait_for("the set-up screen", drive.setup_screen_shown)
    type_into("同步服务地址 (Relay URL)", drive.RELAY_URL)
    type_into("账户邮箱", email)
    click("获取验证码", roles=("push button",))
    enter_code(email)
    type_into("主密码 (Master Password)", drive.MASTER)
    type_into("确认主密码", drive.MASTER)
    click("验证并注册保险库", roles=("push button",))
    wait_for("the home shell after registering", drive.shell_shown)
    wait_for(f"{email} on the relay", lambda: any(l[1] == email for l in drive.relay_lines("register")))
    key = wait_for("the new SecretKey on screen", drive.new_secret_key)
    return proc, key


def unlock(name, master, key):
    proc = drive.start_app(home(name))
    wait_for("the unlock screen", drive.unlock_screen_shown)
    type_into("主密码 (Master Password)", master)
    if find("更换", roles=("push button",)):
        click("更换", roles=("push button",))
    type_into("SecretKey (GR1-...)", key)
    click("解锁保险库", roles=("push button",))
    wait_for("the home shell after unlocking", drive.shell_shown)
    return proc


def text_starting(prefix):
    """The accessible name of the first showing control that starts with
    the prefix (labels and chips carry their text there)."""
    found = find_all(prefix=prefix)
    return found[0].name if found else None


def open_vault_page():
    click("凭证库")
    wait_for("the vault page", lambda: find("搜索名称、仓库、主机域名或环境变量..."))


def open_sync_tab(tab):
    click("同步与迁移")
    click(tab)


def sync_now():
    """One round from the sync page's button; done when nothing waits to be
    pushed and the last-sync chip shows a time."""
    open_sync_tab("多端同步")
    before = wait_for("the last-sync chip", lambda: text_starting("上次同步: "))
    click("立即零知识同步", roles=("push button",))
    wait_for("the sync round to end",
             lambda: find("立即零知识同步", roles=("push button",)) and find("待推送变更: 0")
             and text_starting("上次同步: ") not in (None, "上次同步: 尚未同步", before))


def pairing_link():
    """The link the sync page builds for a new device, read as a user would
    pass it on: from its copy button, through the clipboard."""
    open_sync_tab("多端同步")
    click("生成新设备配对二维码", roles=("push button",))
    click("复制加密配对链接 (30s 清空剪贴板)", roles=("push button",))
    return wait_for("the pairing link on the clipboard",
                    lambda: (lambda t: t if t.startswith("holdmeresync://pair?") else None)(drive.clipboard()),
                    limit=10)


def join_by_link(name, link, master):
    proc = drive.start_app(home(name))
    wait_for("the set-up screen", drive.setup_screen_shown)
    click("从其他设备登录")
    click("扫描或粘贴其他设备的配对码", roles=("push button",))
    type_into("或直接粘贴链接 / 密钥", link)
    click("确认使用", roles=("push button",))
    # The link fills the relay and the e-mail; the password is the user's.
    wait_for("the e-mail from the link",
             lambda: any(a.queryText().getText(0, -1) == OWNER for a in find_all(name="账户邮箱")))
    type_into("主密码 (Master Password)", master)
    return proc


def first_device_registers_and_syncs():
    proc, key = register_on_relay("first", OWNER)
    open_vault_page()
    click("一键导入 4 条演示凭证", roles=("push button",))
    wait_for("the four demo items", drive.titles_are(drive.DEMO_TITLES))
    sync_now()
    screenshot("first_synced")
    return proc, key


def second_device_pairs(link):
    proc = join_by_link("second", link, drive.MASTER)
    screenshot("second_join_form")
    click("连接并同步解密", roles=("push button",))
    wait_for("the home shell on the second device", drive.shell_shown)
    wait_for("the first device's items on the second", drive.titles_are(drive.DEMO_TITLES))
    screenshot("second_paired")
    drive.quit_app(proc, "second device")


def change_master_password(key):
    click("审计与工具")
    click("密码生成器与设置")
    click("修改主密码", roles=("push button",))
    type_into("当前主密码", drive.MASTER)
    # The key the unlock took is offered; otherwise it is typed.
    if find("SecretKey (GR1-...)"):
        type_into("SecretKey (GR1-...)", key)
    type_into("新主密码（至少 8 位）", NEW_MASTER)
    type_into("确认新主密码", NEW_MASTER)
    screenshot("change_password_form")
    click("确认修改主密码", roles=("push button",))
    wait_for("the change-password sheet to close", lambda: find("确认新主密码") is None)


def password_change_reaches_the_relay(key, link):
    proc = unlock("first", drive.MASTER, key)
    change_master_password(key)
    sync_now()
    screenshot("first_password_changed")
    drive.quit_app(proc, "first device after the change")
    # A device joining now logs in to the relay with the new password.
    proc = join_by_link("third", link, NEW_MASTER)
    click("连接并同步解密", roles=("push button",))
    wait_for("the home shell on a device joined with the new password", drive.shell_shown)
    wait_for("the items on that device", drive.titles_are(drive.DEMO_TITLES))
    screenshot("joined_with_new_password")
    drive.quit_app(proc, "device joined with the new password")


def direct_share(key):
    """The first device, opened with its new password, sends the demo
    repository to a second account; that account accepts it from its inbox.
    Returns the second account's program, left running and unlocked."""
    teammate_proc, teammate_key = register_on_relay("teammate", TEAMMATE)
    drive.quit_app(teammate_proc, "teammate registered")

    first_proc = unlock("first", NEW_MASTER, key)
    screenshot("first_unlocked_with_new_password")
    open_sync_tab("Git / 分享")
    type_into("接收方邮箱", TEAMMATE)
    type_into("要分享的 Git 仓库 ID", DEMO_REPO)
    click("发送加密分享", roles=("push button",))
    sent = wait_for("the send result", lambda: text_starting("已通过 X25519 发送 "))
    log(sent)
    screenshot("share_sent")
    drive.quit_app(first_proc, "first device after sending")

    teammate_proc = unlock("teammate", drive.MASTER, teammate_key)
    open_sync_tab("Git / 分享")
    click("刷新收件箱", roles=("push button",))
    wait_for("the share in the inbox", lambda: text_starting("来自 " + OWNER))
    screenshot("share_in_inbox")
    click("接收导入到 SharedIn", roles=("push button",))
    wait_for("the inbox emptied", lambda: find("接收导入到 SharedIn") is None)
    open_vault_page()
    wait_for("the shared items, and only they, in the teammate's list", drive.titles_are(DEMO_REPO_TITLES))
    screenshot("share_accepted")
    return teammate_proc


BITWARDEN_EXPORT = {
    "encrypted": False,
    "folders": [{"id": "f_ops", "name": "Ops"}],
    "items": [
        {"type": 1, "name": BITWARDEN_TITLES[0], "folderId": "f_ops", "favorite": False,
         "login": {"username": "ops@example.com", "password": "Quiet-Meadow-Copper-31",
                   "uris": [{"uri": "https://grafana.example.com", "match": None}]}},
        {"type": 2, "name": BITWARDEN_TITLES[1], "folderId": None, "favorite": False,
         "notes": "roll back with the previous tag", "secureNote": {"type": 0}},
    ],
}


def bitwarden_import():
    path = os.path.join(drive.HOME, "bitwarden_export.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(BITWARDEN_EXPORT, f)
    open_sync_tab("Bitwarden 迁移")
    click("选择 Bitwarden 文件 (.json / .csv)", roles=("push button",))
    wait_for("the file dialog", lambda: find("选择 Bitwarden 文件", roles=("dialog", "frame")))
    name = wait_for("the dialog's file-name field",
                    lambda: find_all(roles=("text", "entry"), prefix="File name"))
    x, y = drive.centre(name[0])
    drive.xdotool("mousemove", x, y)
    drive.xdotool("click", 1)
    drive.xdotool("type", "--delay", 15, path)
    drive.xdotool("key", "Return")
    summary = wait_for("the preview of the export", lambda: text_starting("格式: "))
    log(summary)
    if "共 2 条" not in summary:
        raise Failure(f"the preview reads '{summary}', not two items")
    screenshot("bitwarden_preview")
    click("开始加密迁移到 Holdmere", roles=("push button",))
    wait_for("the import to end", lambda: find("或者粘贴 Bitwarden JSON / CSV 内容") is not None
             and find("或者粘贴 Bitwarden JSON / CSV 内容").queryText().characterCount == 0)
    open_vault_page()
    wait_for("the imported items beside the shared ones", drive.titles_are(DEMO_REPO_TITLES + BITWARDEN_TITLES))
    screenshot("bitwarden_imported")


def audit_chain_verified():
    click("审计与工具")
    click("零明文审计透视")
    click("校验哈希链", roles=("push button",))
    verdict = wait_for("the chain's verdict", lambda: text_starting("审计链校验"))
    log(verdict)
    if not verdict.startswith("审计链校验通过：共 ") or not verdict.endswith(" 条记录完整性 100% 完好"):
        raise Failure(f"the audit page reads '{verdict}'")
    # The chain holds what this device did: the accepted share and the import.
    for event in ("direct_share_accepted", "import_bitwarden"):
        wait_for(f"a {event} entry", lambda: find_all(prefix="#", suffix=" " + event))
    screenshot("audit_verified")


def run():
    first, key = first_device_registers_and_syncs()
    link = pairing_link()
    screenshot("pairing_link")
    drive.quit_app(first, "first device after pairing")
    second_device_pairs(link)
    password_change_reaches_the_relay(key, link)
    teammate = direct_share(key)
    bitwarden_import()
    audit_chain_verified()
    drive.quit_app(teammate, "teammate at the end")


def main():
    return drive.run_flows(run)


if __name__ == "__main__":
    sys.exit(main())

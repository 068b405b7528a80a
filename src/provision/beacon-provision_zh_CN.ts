<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>Provision</name>
    <message>
        <source>unknown argument %1</source>
        <translation>未知参数 %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>%1 is required</source>
        <translation>缺少必需参数 %1</translation>
    </message>
    <message>
        <source>%1: "%2" is not valid</source>
        <translation>%1: “%2” 无效</translation>
    </message>
    <message>
        <source>%1: --next enter serves one port only; use --next replug or none</source>
        <translation>%1: --next enter 只适用于一个端口；请使用 --next replug 或 none</translation>
    </message>
    <message>
        <source>%1 is not supported yet</source>
        <translation>暂不支持 %1</translation>
    </message>
    <message>
        <source>unit %1 on %2: minor %3
</source>
        <translation>第 %1 个模块，端口 %2: minor %3
</translation>
    </message>
    <message>
        <source>beacon-provision: the ledger cannot be used: %1
</source>
        <translation>beacon-provision: 记录文件无法使用: %1
</translation>
    </message>
    <message>
        <source>The ledger's last row was cut short by a crash; it is left out.
</source>
        <translation>记录文件最后一行因意外中断而不完整，已忽略。
</translation>
    </message>
    <message>
        <source>Minor %1 was in progress when the program stopped; it is written again.
</source>
        <translation>程序停止时 minor %1 正在写入；将重新写入。
</translation>
    </message>
    <message>
        <source>beacon-provision: %1 cannot be opened: %2
</source>
        <translation>beacon-provision: 无法打开 %1: %2
</translation>
    </message>
    <message>
        <source>ok %1, failed %2, minors left %3 of %4, %5 units per minute
</source>
        <translation>成功 %1，失败 %2，剩余 minor %3/%4，每分钟 %5 个
</translation>
    </message>
    <message>
        <source>Interrupted.
</source>
        <translation>已中断。
</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed: interrupted</source>
        <translation>失败: 已中断</translation>
    </message>
    <message>
        <source>failed at %1: the port was lost</source>
        <translation>失败于 %1: 端口已断开</translation>
    </message>
    <message>
        <source>failed at %1: reply "%2"</source>
        <translation>失败于 %1: 回复 “%2”</translation>
    </message>
    <message>
        <source>%1  minor %2  %3  %4  %5 s
</source>
        <translation>%1  minor %2  %3  %4  %5 秒
</translation>
    </message>
    <message>
        <source>minor %1 %2</source>
        <translation>minor %1 %2</translation>
    </message>
    <message>
        <source>Cannot write the ledger: %1</source>
        <translation>无法写入记录文件: %1</translation>
    </message>
    <message>
        <source>%1: the port was lost; this station stops</source>
        <translation>%1: 端口已断开；此工位停止</translation>
    </message>
    <message>
        <source>%1: %2 units in a row failed; this station stops</source>
        <translation>%1: 连续 %2 个模块失败；此工位停止</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Put the next module on %1 and press Enter (Ctrl+C ends).</source>
        <translation>请在 %1 上换下一个模块后按回车（Ctrl+C 结束）。</translation>
    </message>
    <message>
        <source>%1 cannot be opened: %2</source>
        <translation>无法打开 %1: %2</translation>
    </message>
    <message>
        <source>waiting for the adapter to be unplugged</source>
        <translation>等待拔下适配器</translation>
    </message>
    <message>
        <source>waiting for the adapter to come back</source>
        <translation>等待重新插入适配器</translation>
    </message>
    <message>
        <source>beacon-provision: the units file cannot be used: %1: %2
</source>
        <translation>beacon-provision: 模块列表文件无法使用: %1: %2
</translation>
    </message>
    <message>
        <source>The unit with major %1 and minor %2 was in progress when the program stopped; it is written again.
</source>
        <translation>程序停止时 major %1、minor %2 的模块正在写入；将重新写入。
</translation>
    </message>
    <message>
        <source>usage: beacon-provision --port PORT [--port PORT ...] --uuid UUID --major N --minor FROM-TO
                        [--name PATTERN] --ledger FILE [--next enter|replug|none] [--count N]
                        [--expect TEXT] [--reply-timeout MS] [--json] [--dry-run]
       beacon-provision --units FILE.csv --port PORT ... --ledger FILE ...   (rows: name,uuid,major,minor)
</source>
        <translation>用法: beacon-provision --port 端口 [--port 端口 ...] --uuid UUID --major N --minor 起-止
                        [--name 名称模板] --ledger 文件 [--next enter|replug|none] [--count N]
                        [--expect 文本] [--reply-timeout 毫秒] [--json] [--dry-run]
       beacon-provision --units 文件.csv --port 端口 ... --ledger 文件 ...   （每行: 名称,uuid,major,minor）
</translation>
    </message>
    <message>
        <source>%1 does not go with %2</source>
        <translation>%1 不能与 %2 同时使用</translation>
    </message>
    <message>
        <source>no permission to use the port: install this tool's package and plug the USB device in again, or add the user to the group dialout (sudo adduser USER dialout) and log in again</source>
        <translation>没有使用该端口的权限：请安装本软件的安装包后重新插入USB设备，或用 sudo adduser 用户名 dialout 把当前用户加入 dialout 组后重新登录</translation>
    </message>
    <message>
        <source>the port is held by another program; close that program first</source>
        <translation>端口正被另一个程序占用，请先关闭该程序</translation>
    </message>
    <message>
        <source>the port is held by another program (%1); close that program first</source>
        <translation>端口正被另一个程序（%1）占用，请先关闭该程序</translation>
    </message>
    <message>
        <source>there is no device behind the port; it may have been unplugged: plug the USB device in and start again</source>
        <translation>找不到该端口的设备，可能已被拔出：请插入USB设备后重新运行</translation>
    </message>
</context>
</TS>
<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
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
        <source>%1: --next enter serves one port only; use --next replug or none</source>
        <translation>%1: --next enter 只适用于一个端口；请使用 --next replug 或 none</translation>
    </message>
    <message>
        <source>unit %1 on %2: minor %3
</source>
        <translation>第 %1 个模块，端口 %2: minor %3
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
        <source>failed at %1: reply &quot;%2&quot;</source>
        <translation>失败于 %1: 回复 “%2”</translation>
    </message>
    <message>
        <source>minor %1 %2</source>
        <translation>minor %1 %2</translation>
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
        <source>%1 does not go with %2</source>
        <translation>%1 不能与 %2 同时使用</translation>
    </message>
    <message>
        <source>no permission to use the port: install this tool&apos;s package and plug the USB device in again, or add the user to the group dialout (sudo adduser USER dialout) and log in again</source>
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
    <message>
        <source>interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>the Bluetooth service is not running (systemctl start bluetooth)</source>
        <translation>蓝牙服务未运行（systemctl start bluetooth）</translation>
    </message>
    <message>
        <source>this user may not use the Bluetooth service</source>
        <translation>当前用户无权使用蓝牙服务</translation>
    </message>
    <message>
        <source>there is no Bluetooth adapter</source>
        <translation>没有蓝牙适配器</translation>
    </message>
    <message>
        <source>the Bluetooth adapter is switched off (bluetoothctl power on; if blocked, rfkill unblock bluetooth)</source>
        <translation>蓝牙适配器已关闭（bluetoothctl power on；若被禁用，rfkill unblock bluetooth）</translation>
    </message>
    <message>
        <source>the Bluetooth scan cannot run</source>
        <translation>蓝牙扫描无法运行</translation>
    </message>
    <message>
        <source>the units file cannot be used: %1: %2</source>
        <translation>模块清单文件不可用: %1: %2</translation>
    </message>
    <message>
        <source>--port %1 and --port %2 are the same device</source>
        <translation>--port %1 与 --port %2 是同一个设备</translation>
    </message>
    <message>
        <source>the ledger cannot be used: %1</source>
        <translation>台账不可用: %1</translation>
    </message>
    <message>
        <source>%1 holds minor %2 (major %3), which is not in this run; it stays held until it is written again or released.
</source>
        <translation>%1 占有 minor %2（major %3），它不在本次范围内；在重新写入或释放之前一直保留。
</translation>
    </message>
    <message>
        <source>--verify-advert: %1</source>
        <translation>--verify-advert: %1</translation>
    </message>
    <message>
        <source>waiting for the ledger to answer</source>
        <translation>等待台账响应</translation>
    </message>
    <message>
        <source>the ledger answers again</source>
        <translation>台账已恢复响应</translation>
    </message>
    <message>
        <source>cannot write the ledger: %1</source>
        <translation>无法写入台账: %1</translation>
    </message>
    <message>
        <source>scan: %1</source>
        <translation>scan: %1</translation>
    </message>
    <message>
        <source>cannot release %1: %2</source>
        <translation>无法释放 %1: %2</translation>
    </message>
    <message>
        <source>minor %1 waiting for its advertisement</source>
        <translation>minor %1 等待广播</translation>
    </message>
    <message>
        <source>waiting for the line to be quiet</source>
        <translation>等待线路安静</translation>
    </message>
    <message>
        <source>Not recorded in the ledger: %1</source>
        <translation>未记入台账: %1</translation>
    </message>
    <message>
        <source>, seen from %1 at %2 dBm</source>
        <translation>，由 %1 广播，%2 dBm</translation>
    </message>
    <message>
        <source>unverified: no advertisement seen; the station keeps the minor</source>
        <translation>未验证：未收到广播；此工位保留该 minor</translation>
    </message>
    <message>
        <source>; the module may hold it: the station keeps the minor</source>
        <translation>；模块可能已写入：此工位保留该 minor</translation>
    </message>
    <message>
        <source>%1  minor %2  %3  %4  %5 s</source>
        <translation>%1  minor %2  %3  %4  %5 秒</translation>
    </message>
    <message>
        <source>--port PORT [--port PORT ...] --uuid UUID --major N --minor FROM-TO --ledger LEDGER [options]
--port PORT ... --units FILE.csv --ledger LEDGER [options]   (rows: name,uuid,major,minor)</source>
        <translation>--port 端口 [--port 端口 ...] --uuid UUID --major N --minor 起-止 --ledger 台账 [选项]
--port 端口 ... --units 文件.csv --ledger 台账 [选项]   （每行: 名称,uuid,major,minor）</translation>
    </message>
    <message>
        <source>report --ledger LEDGER [--uuid UUID --major N] [--json | --inventory]</source>
        <translation>report --ledger 台账 [--uuid UUID --major N] [--json | --inventory]</translation>
    </message>
    <message>
        <source>release --ledger LEDGER --station NAME</source>
        <translation>release --ledger 台账 --station 工位名</translation>
    </message>
    <message>
        <source>scan [SECONDS] [--ledger LEDGER] [--json]</source>
        <translation>scan [秒数] [--ledger 台账] [--json]</translation>
    </message>
    <message>
        <source>A port name (ttyUSB0) or a device path; each --port is a station of its own.</source>
        <translation>端口名（ttyUSB0）或设备路径；每个 --port 是一个工位。</translation>
    </message>
    <message>
        <source>The station&apos;s name in the ledger, one per --port in the same order (default: PC:port).</source>
        <translation>工位在台账中的名称，按 --port 的顺序各给一个（默认: 电脑名:端口）。</translation>
    </message>
    <message>
        <source>The iBeacon UUID: 32 hex digits once the dashes are removed.</source>
        <translation>iBeacon UUID：去掉连字符后为 32 个十六进制数字。</translation>
    </message>
    <message>
        <source>The major, 0 to 65535.</source>
        <translation>major，0 到 65535。</translation>
    </message>
    <message>
        <source>The range of minors to hand out.</source>
        <translation>要分配的 minor 范围。</translation>
    </message>
    <message>
        <source>Also write the Bluetooth name; {minor}, {major} and {n} are filled in.</source>
        <translation>同时写入蓝牙名称；{minor}、{major} 和 {n} 会被替换。</translation>
    </message>
    <message>
        <source>One unit per row (name,uuid,major,minor) in place of --uuid, --major, --minor.</source>
        <translation>每行一个模块（名称,uuid,major,minor），代替 --uuid、--major、--minor。</translation>
    </message>
    <message>
        <source>The ledger: a CSV file, or a PostgreSQL URI (postgresql://...).</source>
        <translation>台账：CSV 文件，或 PostgreSQL 连接 URI（postgresql://...）。</translation>
    </message>
    <message>
        <source>What starts the next unit: Enter (default), a replugged adapter, or nothing.</source>
        <translation>开始下一个模块的条件：回车（默认）、重新插拔适配器，或不等待。</translation>
    </message>
    <message>
        <source>Stop after N units.</source>
        <translation>写完 N 个模块后停止。</translation>
    </message>
    <message>
        <source>The text each reply line must begin with (default OK; &quot;&quot; checks nothing).</source>
        <translation>每行回复必须开头的文本（默认 OK；&quot;&quot; 表示不检查）。</translation>
    </message>
    <message>
        <source>How long to wait for each reply (default 1000).</source>
        <translation>每条回复的等待时间（毫秒，默认 1000）。</translation>
    </message>
    <message>
        <source>After the reboot, wait this long for the unit&apos;s iBeacon advertisement.</source>
        <translation>重启后等待该模块 iBeacon 广播的时间（秒）。</translation>
    </message>
    <message>
        <source>Show the bytes of the first units; send nothing.</source>
        <translation>显示前几个模块的字节，不发送。</translation>
    </message>
    <message>
        <source>The ok units as CSV.</source>
        <translation>以 CSV 列出成功的模块。</translation>
    </message>
    <message>
        <source>One JSON object per line.</source>
        <translation>每行一个 JSON 对象。</translation>
    </message>
    <message>
        <source>Show this help.</source>
        <translation>显示本帮助。</translation>
    </message>
    <message>
        <source>Show the program&apos;s version.</source>
        <translation>显示程序版本。</translation>
    </message>
    <message>
        <source>
Options:
</source>
        <translation>
选项:
</translation>
    </message>
    <message>
        <source>usage: beacon-provision %1
</source>
        <translation>用法: beacon-provision %1
</translation>
    </message>
    <message>
        <source>Try beacon-provision %1--help for more.
</source>
        <translation>更多信息请用 beacon-provision %1--help。
</translation>
    </message>
    <message>
        <source>uuid %1 major %2: ok %3, free %4, claimed %5 (unverified %6), failed attempts %7
</source>
        <translation>uuid %1 major %2: 成功 %3，空闲 %4，占用 %5（未验证 %6），失败次数 %7
</translation>
    </message>
    <message>
        <source>  minor %1 %2 held by %3 since %4 (last: %5)
</source>
        <translation>  minor %1 %2 由 %3 自 %4 起占用（最后: %5）
</translation>
    </message>
    <message>
        <source>%1 held no unit.
</source>
        <translation>%1 未占用任何模块。
</translation>
    </message>
    <message>
        <source>Released uuid %1 major %2 minor %3 from %4.
</source>
        <translation>已从 %4 释放 uuid %1 major %2 minor %3。
</translation>
    </message>
    <message>
        <source>cannot count the units left: %1</source>
        <translation>无法统计剩余的模块数: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n unit(s) of the ledger are on more than one beacon: each beacon of such a unit but one must be written again (see the lines marked DUPLICATE in the report)</source>
        <translation>
            <numerusform>台账中有 %n 个模块身份出现在不止一个信标上：这样的身份只能保留一个信标，其余信标都必须重新写入（见报告中标有 DUPLICATE 的行）</numerusform>
        </translation>
    </message>
    <message>
        <source>Minor %1 (major %2) was in progress on %3 when the program stopped; no result of it is kept on this PC, so it is written again.</source>
        <translation>程序停止时工位 %3 正在写 minor %1（major %2）；本机没有保留它的结果，因此现在重新写入。</translation>
    </message>
    <message>
        <source>Minor %1 (major %2) was in progress on %3 when it last stopped, and its module may hold it; it is written again.</source>
        <translation>工位 %3 上次停止时正在写 minor %1（major %2），其模块可能已持有它；现在重新写入。</translation>
    </message>
    <message>
        <source>Put the same module back on %1 (it may hold its minor, which is written again) and press Enter (Ctrl+C ends).</source>
        <translation>请把同一个模块放回 %1（它可能已持有该 minor，将重新写入），然后按回车（Ctrl+C 结束）。</translation>
    </message>
    <message>
        <source>waiting for the same module to be plugged in again</source>
        <translation>等待同一个模块重新插入</translation>
    </message>
    <message>
        <source>failed: another beacon was recorded ok with this identity already</source>
        <translation>失败：另一个信标已以此身份记录为成功</translation>
    </message>
    <message>
        <source>  DUPLICATE: minor %1 %2 is on %3 beacons (stations %4)
</source>
        <translation>  DUPLICATE: minor %1 %2 在 %3 个信标上（工位 %4）
</translation>
    </message>
    <message>
        <source>it may be given once only</source>
        <translation>只能给出一次</translation>
    </message>
    <message>
        <source>it is empty</source>
        <translation>值为空</translation>
    </message>
    <message>
        <source>a whole number from %1 to %2 is needed</source>
        <translation>需要 %1 到 %2 之间的整数</translation>
    </message>
    <message>
        <source>FROM-TO or one number is needed, each from 0 to 65535, FROM no greater than TO</source>
        <translation>需要 FROM-TO 或单个数字，每个数在 0 到 65535 之间，且 FROM 不大于 TO</translation>
    </message>
    <message>
        <source>32 hex digits are needed (dashes may be left in)</source>
        <translation>需要 32 位十六进制数字（可以带连字符）</translation>
    </message>
    <message>
        <source>%1 is not a field of the pattern: the fields are {minor}, {major} and {n}</source>
        <translation>%1 不是名称模板的字段：可用字段为 {minor}、{major} 和 {n}</translation>
    </message>
    <message>
        <source>it holds a control byte (a line end or tab)</source>
        <translation>含有控制字符（换行符或制表符）</translation>
    </message>
    <message>
        <source>it is not UTF-8 text</source>
        <translation>不是 UTF-8 文本</translation>
    </message>
    <message>
        <source>the name would be longer than %1 bytes, more than a module takes</source>
        <translation>名称会超过 %1 字节，超出模块可接受的长度</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot; is not valid: %3</source>
        <translation>%1: “%2” 无效：%3</translation>
    </message>
    <message>
        <source>Standard output was closed; no further unit was started.
</source>
        <translation>标准输出已关闭；未再开始新的模块。
</translation>
    </message>
    <message>
        <source>The Bluetooth scan stopped; no further unit was started.
</source>
        <translation>蓝牙扫描已停止；未再开始新的模块。
</translation>
    </message>
    <message>
        <source>minor %1 is also advertised by %2, which did so before the reboot: another beacon holds this identity already, or this module did</source>
        <translation>minor %1 也由 %2 广播，而它在重启前就已广播：已有另一个信标持有此身份，或此模块之前就持有</translation>
    </message>
    <message>
        <source>minor %1 is advertised by more than one beacon since the reboot: %2</source>
        <translation>minor %1 自重启后由多个信标广播：%2</translation>
    </message>
    <message>
        <source>%1: the Bluetooth scan stopped; this station stops</source>
        <translation>%1: 蓝牙扫描已停止；此工位停止</translation>
    </message>
    <message>
        <source>%1: the Bluetooth scan stopped: %2; this station stops</source>
        <translation>%1: 蓝牙扫描已停止: %2；此工位停止</translation>
    </message>
    <message>
        <source>unverified: advertised by more than one beacon; the station keeps the minor</source>
        <translation>未验证：由多个信标广播；此工位保留该 minor</translation>
    </message>
    <message>
        <source>the units file cannot be used: %1</source>
        <translation>模块清单文件不可用: %1</translation>
    </message>
    <message>
        <source>the units file %1 holds no units</source>
        <translation>模块清单文件 %1 中没有任何模块</translation>
    </message>
    <message>
        <source>%1 is a symbolic link to %2, which does not exist</source>
        <translation>%1 是指向 %2 的符号链接，但 %2 不存在</translation>
    </message>
    <message>
        <source>%1: another process has held the ledger for over %2 s</source>
        <translation>%1: 另一个进程占用台账已超过 %2 秒</translation>
    </message>
    <message>
        <source>%1 lies on a network file system (%2), where the ledger&apos;s lock does not hold across PCs; for several PCs keep the ledger in PostgreSQL (--ledger postgresql://...)</source>
        <translation>%1 位于网络文件系统（%2）上，台账的锁在多台电脑之间无效；多台电脑请把台账放在 PostgreSQL 中（--ledger postgresql://...）</translation>
    </message>
    <message>
        <source>the ledger %1 was replaced or removed while this program ran; nothing more is claimed. Rows written to it before may be missing from what is there now: put the whole ledger back at %1, then start again</source>
        <translation>台账 %1 在本程序运行期间被替换或删除；不再领取新的模块。此前写入的行可能不在现在的文件中：请把完整的台账放回 %1，然后重新开始</translation>
    </message>
    <message>
        <source>open or read it</source>
        <translation>打开或读取</translation>
    </message>
    <message>
        <source>write it</source>
        <translation>写入</translation>
    </message>
    <message>
        <source>read the ledger&apos;s tables</source>
        <translation>读取台账的表</translation>
    </message>
    <message>
        <source>make the ledger&apos;s tables or bring them to this version</source>
        <translation>建立台账的表或将其升级到本版本</translation>
    </message>
    <message>
        <source>add the run&apos;s units</source>
        <translation>添加本次的模块</translation>
    </message>
    <message>
        <source>read the names of the run&apos;s units</source>
        <translation>读取本次模块的名称</translation>
    </message>
    <message>
        <source>hold the station&apos;s name</source>
        <translation>占用工位名</translation>
    </message>
    <message>
        <source>claim a unit</source>
        <translation>领取模块</translation>
    </message>
    <message>
        <source>record how a unit ended</source>
        <translation>记录模块的结果</translation>
    </message>
    <message>
        <source>count the units done</source>
        <translation>统计已完成的模块</translation>
    </message>
    <message>
        <source>read the units</source>
        <translation>读取模块</translation>
    </message>
    <message>
        <source>release the units</source>
        <translation>释放模块</translation>
    </message>
    <message>
        <source>use it</source>
        <translation>使用</translation>
    </message>
    <message>
        <source>uuid %1, major %2, minor %3</source>
        <translation>uuid %1、major %2、minor %3</translation>
    </message>
    <message>
        <source>a %-escape that is not % and two hex digits</source>
        <translation>% 后面不是两位十六进制数字</translation>
    </message>
    <message>
        <source>%00, which no value may hold</source>
        <translation>含有 %00，任何值都不能包含它</translation>
    </message>
    <message>
        <source>it must start with postgresql:// or postgres://</source>
        <translation>必须以 postgresql:// 或 postgres:// 开头</translation>
    </message>
    <message>
        <source>it holds a password; keep it in ~/.pgpass or PGPASSWORD instead</source>
        <translation>含有密码；请把密码放在 ~/.pgpass 或 PGPASSWORD 中</translation>
    </message>
    <message>
        <source>an IPv6 address without its closing bracket</source>
        <translation>IPv6 地址缺少右方括号</translation>
    </message>
    <message>
        <source>something else than a port after an IPv6 address</source>
        <translation>IPv6 地址后面不是端口号</translation>
    </message>
    <message>
        <source>a parameter that is not key=value</source>
        <translation>参数不是 key=value 的形式</translation>
    </message>
    <message>
        <source>the port %1 is not a number</source>
        <translation>端口 %1 不是数字</translation>
    </message>
    <message>
        <source>the parameter %1 holds a &apos;;&apos;, which the driver cannot pass on</source>
        <translation>参数 %1 含有“;”，驱动无法传递</translation>
    </message>
    <message>
        <source>%1 was recorded ok on station %2 at %3 already, and this module took it too: two beacons carry one identity. The ledger records this module as a duplicate; set it aside and write it again</source>
        <translation>%1 已于 %3 在工位 %2 记录为成功，而此模块也写入了它：两个信标带有同一个身份。台账将此模块记为重复；请把它放在一边并重新写入</translation>
    </message>
    <message>
        <source>bad quoting</source>
        <translation>引号有误</translation>
    </message>
    <message>
        <source>%1 fields instead of %2</source>
        <translation>有 %1 个字段，应为 %2 个</translation>
    </message>
    <message>
        <source>bad escape in field %1</source>
        <translation>第 %1 个字段的转义有误</translation>
    </message>
    <message>
        <source>bad major</source>
        <translation>major 有误</translation>
    </message>
    <message>
        <source>bad minor</source>
        <translation>minor 有误</translation>
    </message>
    <message>
        <source>unknown result</source>
        <translation>未知的结果</translation>
    </message>
    <message>
        <source>unknown claim</source>
        <translation>未知的占用标记</translation>
    </message>
    <message>
        <source>bad rssi</source>
        <translation>rssi 有误</translation>
    </message>
    <message>
        <source>%1 fields instead of 4 (name,uuid,major,minor)</source>
        <translation>有 %1 个字段，应为 4 个（名称,uuid,major,minor）</translation>
    </message>
    <message>
        <source>the name holds a control byte</source>
        <translation>名称含有控制字符</translation>
    </message>
    <message>
        <source>the name is not UTF-8 text</source>
        <translation>名称不是 UTF-8 文本</translation>
    </message>
    <message>
        <source>the name is longer than %1 bytes</source>
        <translation>名称超过 %1 字节</translation>
    </message>
    <message>
        <source>bad uuid: 32 hex digits are needed</source>
        <translation>uuid 有误：需要 32 位十六进制数字</translation>
    </message>
    <message>
        <source>bad major: a whole number from 0 to 65535 is needed</source>
        <translation>major 有误：需要 0 到 65535 之间的整数</translation>
    </message>
    <message>
        <source>bad minor: a whole number from 0 to 65535 is needed</source>
        <translation>minor 有误：需要 0 到 65535 之间的整数</translation>
    </message>
    <message>
        <source>uuid, major and minor given before</source>
        <translation>该 uuid、major 和 minor 前面已出现过</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>第 %1 行: %2</translation>
    </message>
    <message>
        <source>The ledger&apos;s last row was cut short (a crash or a full disk) and is left out; its bytes were put in %1.</source>
        <translation>台账最后一行不完整（程序崩溃或磁盘已满），已略去；其内容已移到 %1。</translation>
    </message>
    <message>
        <source>cannot %1 %2</source>
        <translation>无法%1 %2</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 不是普通文件</translation>
    </message>
    <message>
        <source>%1: no such ledger; nothing was ever recorded there</source>
        <translation>%1: 没有这个台账；那里从未记录过任何内容</translation>
    </message>
    <message>
        <source>%1: process %2 has held the ledger for over %3 s</source>
        <translation>%1: 进程 %2 占用台账已超过 %3 秒</translation>
    </message>
    <message>
        <source>%1: its last row is cut short and cannot be put aside in %2</source>
        <translation>%1: 最后一行不完整，且无法移到 %2</translation>
    </message>
    <message>
        <source>%1: the ledger starts with a byte-order mark (saved by an editor?); remove those three bytes</source>
        <translation>%1: 台账以字节序标记开头（被编辑器保存过？）；请删除这三个字节</translation>
    </message>
    <message>
        <source>%1: the line ends in CR LF (saved by an editor?); the ledger&apos;s lines end in LF alone</source>
        <translation>%1: 该行以 CR LF 结尾（被编辑器保存过？）；台账的行只以 LF 结尾</translation>
    </message>
    <message>
        <source>the station %1 is working in another process on %2; stop it first</source>
        <translation>工位 %1 正在另一个进程中使用 %2；请先停止它</translation>
    </message>
    <message>
        <source>cannot make the folder of the spool %1</source>
        <translation>无法建立暂存文件 %1 的文件夹</translation>
    </message>
    <message>
        <source>cannot %1: the spool %2</source>
        <translation>无法%1：暂存文件 %2</translation>
    </message>
    <message>
        <source>another process holds it</source>
        <translation>另一个进程正在占用它</translation>
    </message>
    <message>
        <source>the spool %1: a row without its attempt&apos;s id</source>
        <translation>暂存文件 %1：一行缺少其尝试编号</translation>
    </message>
    <message>
        <source>the database URI cannot be used: %1</source>
        <translation>数据库 URI 不可用: %1</translation>
    </message>
    <message>
        <source>Qt&apos;s PostgreSQL driver (QPSQL) is not installed (Debian: libqt6sql6-psql)</source>
        <translation>未安装 Qt 的 PostgreSQL 驱动（QPSQL）（Debian: libqt6sql6-psql）</translation>
    </message>
    <message>
        <source>the database needs a QCoreApplication</source>
        <translation>数据库需要一个 QCoreApplication</translation>
    </message>
    <message>
        <source>cannot connect to the database %1</source>
        <translation>无法连接数据库 %1</translation>
    </message>
    <message>
        <source>cannot %1</source>
        <translation>无法%1</translation>
    </message>
    <message>
        <source>: the database did not answer within %1 s</source>
        <translation>：数据库在 %1 秒内没有响应</translation>
    </message>
    <message>
        <source>the database&apos;s encoding is %1; names need a database in UTF8 (CREATE DATABASE ... ENCODING &apos;UTF8&apos;)</source>
        <translation>数据库的编码是 %1；名称需要 UTF8 编码的数据库（CREATE DATABASE ... ENCODING &apos;UTF8&apos;）</translation>
    </message>
    <message>
        <source>the ledger&apos;s tables are of version %1, newer than this program knows: use a newer beacon-provision</source>
        <translation>台账的表是第 %1 版，比本程序认识的更新：请使用更新的 beacon-provision</translation>
    </message>
    <message>
        <source>the ledger&apos;s tables are of version %1, older than this program needs: their owner brings them up to date by opening the ledger once with it (see the README)</source>
        <translation>台账的表是第 %1 版，比本程序需要的旧：请由表的所有者用本程序打开一次台账来升级（见 README）</translation>
    </message>
    <message>
        <source>the ledger&apos;s tables carry no version (beacon_provision.meta)</source>
        <translation>台账的表没有版本号（beacon_provision.meta）</translation>
    </message>
    <message>
        <source>another process kept the ledger&apos;s tables locked for %1 s</source>
        <translation>另一个进程锁住台账的表已达 %1 秒</translation>
    </message>
    <message>
        <source>the ledger is not open</source>
        <translation>台账尚未打开</translation>
    </message>
    <message>
        <source>unit %1 of the units file has a name that is not UTF-8 text, which the database cannot keep</source>
        <translation>模块清单文件第 %1 个模块的名称不是 UTF-8 文本，数据库无法保存</translation>
    </message>
    <message>
        <source>the name pattern is not UTF-8 text, which the database cannot keep</source>
        <translation>名称模板不是 UTF-8 文本，数据库无法保存</translation>
    </message>
    <message>
        <source>a station&apos;s name, port and PC must be UTF-8 text</source>
        <translation>工位名、端口和电脑名必须是 UTF-8 文本</translation>
    </message>
    <message>
        <source>the unit&apos;s texts must be UTF-8 (name, command, address)</source>
        <translation>模块的文本（名称、命令、地址）必须是 UTF-8</translation>
    </message>
    <message>
        <source>the station %1 is running already (in this or another process); a station name runs once at a time</source>
        <translation>工位 %1 已在运行（在本进程或另一个进程中）；一个工位名同时只能运行一次</translation>
    </message>
    <message>
        <source>the station %1 runs in process %2 on this PC (it may be waiting for the database); stop it first</source>
        <translation>工位 %1 正在本机的进程 %2 中运行（可能在等待数据库）；请先停止它</translation>
    </message>
    <message>
        <source>the station %1 was last run by process %2 on %3 (last seen %4) and did not stop: it may still run there, or keep results there that the database has not seen. Start it there again, or stop it there and release it there (beacon-provision release --station NAME)</source>
        <translation>工位 %1 上次由 %3 上的进程 %2 运行（最后一次出现于 %4），且没有正常停止：它可能仍在那里运行，或在那里保留着数据库尚未收到的结果。请在那台电脑上重新启动它，或在那里停止并释放它（beacon-provision release --station 工位名）</translation>
    </message>
    <message>
        <source>the station name %1 (this PC&apos;s host name and the port) was used by another PC, %2 with machine id %3: two PCs have the same host name. Give this PC a host name of its own or name its stations with --station (or release that name if the other PC is gone for good)</source>
        <translation>工位名 %1（本机主机名加端口）已被另一台电脑 %2（机器 ID %3）使用：两台电脑的主机名相同。请给本机设置自己的主机名，或用 --station 给工位命名（如果另一台电脑已永久停用，也可以释放这个工位名）</translation>
    </message>
    <message>
        <source>the station %1 was released or taken over by another process while this one could not reach the database: it stops, and writes nothing more under that name (what it kept waits in its spool on this PC)</source>
        <translation>在本进程无法连接数据库期间，工位 %1 被释放或被另一个进程接管：本进程停止，不再以该名称写入任何内容（它保留的结果在本机的暂存文件中）</translation>
    </message>
    <message>
        <source>the station %1 was last seen at %4 in process %2 on %3, which did not stop: it may be waiting for the database there, with results this PC has not seen. Stop it there and release it there (see whether it runs with: ps -p %2), or release it once %5 minutes have passed since then</source>
        <translation>工位 %1 最后一次出现于 %4，在 %3 上的进程 %2 中，且没有正常停止：它可能正在那里等待数据库，并保留着本机看不到的结果。请在那里停止并释放它（可用 ps -p %2 查看它是否在运行），或在那之后过 %5 分钟再释放</translation>
    </message>
    <message>
        <source>unit %1 of the units file (%2) is named &quot;%3&quot;, but the ledger has it as &quot;%4&quot;</source>
        <translation>模块清单文件的第 %1 个模块（%2）名为“%3”，但台账中记为“%4”</translation>
    </message>
    <message>
        <source>%1 was named &quot;%2&quot; by a units file, and this range would name it otherwise; provision it with that units file</source>
        <translation>%1 已由模块清单文件命名为“%2”，而本次范围会给它另一个名称；请用那个模块清单文件写入它</translation>
    </message>
    <message>
        <source>a unit cannot end as &quot;%1&quot;</source>
        <translation>模块不能以“%1”结束</translation>
    </message>
    <message>
        <source>Run a job saved by the line&apos;s window: its options, as if given here.</source>
        <translation>运行产线窗口保存的任务：其中的选项，如同在此给出。</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>a value of the job holds a line end</source>
        <translation>任务的某个值含有换行</translation>
    </message>
    <message>
        <source>the job %1 cannot be read: %2</source>
        <translation>无法读取任务 %1：%2</translation>
    </message>
    <message>
        <source>%1: not a job file (its first line is not [beacon-job])</source>
        <translation>%1：不是任务文件（第一行不是 [beacon-job]）</translation>
    </message>
    <message>
        <source>%1: the job was written by a newer program (version %2); this one reads version %3</source>
        <translation>%1：任务由较新的程序写成（版本 %2）；本程序读取版本 %3</translation>
    </message>
    <message>
        <source>%1: the job names no version before its options</source>
        <translation>%1：任务在选项之前未写明版本</translation>
    </message>
    <message>
        <source>%1: not a setting of a job (key=value, with a key this program knows)</source>
        <translation>%1：不是任务的设置（应为 key=value，且键为本程序所知）</translation>
    </message>
    <message>
        <source>the job %1 is not UTF-8 text</source>
        <translation>任务 %1 不是 UTF-8 文本</translation>
    </message>
    <message>
        <source>label not printed: %1</source>
        <translation>标签未打印: %1</translation>
    </message>
    <message>
        <source>no unit recorded ok in the ledger is among those given</source>
        <translation>台账中没有记录为成功的模块符合所给条件</translation>
    </message>
    <message numerus="yes">
        <source>%n label(s) written to %1
</source>
        <translation>
            <numerusform>已将 %n 个标签写入 %1
</numerusform>
        </translation>
    </message>
    <message>
        <source>minor %1 (major %2): label not printed: %3
</source>
        <translation>minor %1（major %2）: 标签未打印: %3
</translation>
    </message>
    <message>
        <source>labels printed on %1: %2 of %3
</source>
        <translation>已在 %1 上打印标签: %2/%3
</translation>
    </message>
    <message>
        <source>labels --ledger LEDGER [--uuid UUID --major N] [--minor LIST] (--pdf FILE | --label-printer NAME) [options]</source>
        <translation>labels --ledger 台账 [--uuid UUID --major N] [--minor 列表] (--pdf 文件 | --label-printer 打印机) [选项]</translation>
    </message>
    <message>
        <source>Only these minors: FROM-TO, or several joined by commas (3,5,8-9).</source>
        <translation>只取这些 minor: 起-止，或用逗号连接的多个（3,5,8-9）。</translation>
    </message>
    <message>
        <source>Print a label for each unit recorded ok on this CUPS printer (its queue&apos;s name).</source>
        <translation>在此 CUPS 打印机（其队列名）上为每个记录为成功的模块打印标签。</translation>
    </message>
    <message>
        <source>What the printer is sent: a PDF page (default), or ZPL for a thermal printer&apos;s raw queue.</source>
        <translation>发给打印机的内容: PDF 页面（默认），或发给热敏标签打印机原始队列的 ZPL。</translation>
    </message>
    <message>
        <source>The label&apos;s width and height in mm (default 40x30).</source>
        <translation>标签的宽和高，单位毫米（默认 40x30）。</translation>
    </message>
    <message>
        <source>Write the labels to this PDF file, one a page.</source>
        <translation>把标签写入此 PDF 文件，每页一个。</translation>
    </message>
    <message>
        <source>
Writes the name and iBeacon identity of module after module and keeps a ledger.
Other commands: report, release, scan, labels (beacon-provision COMMAND --help).
</source>
        <translation>
逐个写入模块的名称和 iBeacon 身份，并记入台账。
其他命令: report、release、scan、labels（beacon-provision 命令 --help）。
</translation>
    </message>
    <message>
        <source>
Prints the labels of the units recorded ok in the ledger, one job or page each.
</source>
        <translation>
打印台账中记录为成功的模块的标签，每个一个打印任务或一页。
</translation>
    </message>
    <message>
        <source>one of %1 is needed</source>
        <translation>需要 %1 之一</translation>
    </message>
    <message>
        <source>FROM-TO or one number is needed, or several joined by commas, each from 0 to 65535, FROM no greater than TO</source>
        <translation>需要 起-止 或一个数，或用逗号连接的多个，每个在 0 到 65535 之间，起不大于止</translation>
    </message>
    <message>
        <source>%1 or %2 is required</source>
        <translation>缺少必需参数 %1 或 %2</translation>
    </message>
    <message>
        <source>the label cannot be drawn</source>
        <translation>无法绘制标签</translation>
    </message>
    <message>
        <source>the print service&apos;s lp command cannot be started (package cups-client): %1</source>
        <translation>无法启动打印服务的 lp 命令（软件包 cups-client）: %1</translation>
    </message>
    <message>
        <source>the print service did not take the job: %1</source>
        <translation>打印服务未接受该任务: %1</translation>
    </message>
    <message>
        <source>the print service did not answer within %1 s</source>
        <translation>打印服务在 %1 秒内没有应答</translation>
    </message>
    <message>
        <source>the file cannot be written: %1</source>
        <translation>无法写入文件: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n label(s) not printed; print them again with:
</source>
        <translation>
            <numerusform>%n 个标签未打印；可用以下命令重新打印:
</numerusform>
        </translation>
    </message>
    <message>
        <source>this build of beacon-provision draws no labels (the Windows build has no QR encoder): print them with the Linux build&apos;s labels command</source>
        <translation>此版本的 beacon-provision 不能生成标签(Windows 版没有二维码编码器):请用 Linux 版的 labels 命令打印</translation>
    </message>
    <message>
        <source>this build of beacon-provision has no PostgreSQL ledger (the Windows build keeps its ledger in a CSV file): give a file as --ledger</source>
        <translation>此版本的 beacon-provision 没有 PostgreSQL 台账（Windows 版本的台账保存在 CSV 文件中）：请用 --ledger 指定一个文件</translation>
    </message>
    <message>
        <source>this build of beacon-provision has no Bluetooth scanner (the Windows build has none); check the advertisements with the Linux build</source>
        <translation>此版本的 beacon-provision 没有蓝牙扫描（Windows 版本没有）；请用 Linux 版本检查广播</translation>
    </message>
</context>
</TS>

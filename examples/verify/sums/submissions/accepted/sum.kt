fun main() {
    val n = readln().trim().toInt()
    println(readln().split(' ').filter { it.isNotEmpty() }.take(n).sumOf { it.toLong() })
}

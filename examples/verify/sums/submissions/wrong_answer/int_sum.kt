// Sums into an Int, which wraps around: right until the sum leaves its range.
fun main() {
    val n = readln().trim().toInt()
    println(readln().split(' ').filter { it.isNotEmpty() }.take(n).sumOf { it.toInt() })
}
